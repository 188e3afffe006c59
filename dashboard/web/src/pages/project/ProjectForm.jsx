// The project form ("edit"): name, description, path lists, status and
// language packs, saved through "adminProjectUpdate".
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import ChoiceTiles from '../../kit/ChoiceTiles.jsx';
import { SelectField, TextArea, TextField } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import Notice from '../../shared/Notice.jsx';
import { signedInRequest } from '../../api/session.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { ALWAYS_ON_PACKS, builtInLanguagePacks, mergePackCatalogue } from '../../shared/languagePacks.js';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { useLoad } from '../../shared/useLoad.js';
import { useSave } from '../../shared/useSave.js';
import { DASHBOARD, projectEntryIn } from '../../shared/paths.js';
import { titleCase } from '../../shared/ruleCatalogue.js';
import { PROJECT_STATUSES, formMessages, projectFormBody, projectFormFields, projectFormRefusal } from './projectForm.js';

const Buttons = styled.div`
  display: flex;
  gap: 10px;
  margin: 16px 0 0;
`;

const Status = styled.p`
  margin: 0;
  color: var(--color-text-muted);
`;

const pathFields = [
  ['allowedPaths', 'Allowed paths', 'Comma-separated paths or globs, such as **/*, apps/**, api/**'],
  ['excludedPaths', 'Context exclusions', 'Comma-separated paths excluded from context sync'],
  ['restrictedReadPaths', 'Restricted reads', 'Comma-separated paths that need extra read protection'],
  ['cleanupArchivePaths', 'Cleanup archive paths', 'Comma-separated archive paths, such as _removed'],
];

async function loadForm(projectId) {
  const [catalogue, project] = await Promise.all([
    signedInRequest('languagePacks', { method: 'GET' }).catch(() => null),
    signedInRequest('projectGet', { method: 'GET', query: { id: projectId } }).catch((error) => ({ failed: (error && error.message) || formMessages.loadFailed })),
  ]);
  if (project && project.failed) throw new Error(project.failed);
  if (!project || !project.item) throw new Error(formMessages.loadFailed);
  return { packs: mergePackCatalogue(builtInLanguagePacks, catalogue && catalogue.items), record: project.item };
}

export default function ProjectForm() {
  const { id } = useParams();
  const navigate = useNavigate();
  const workspace = useAdminWorkspace();
  const load = useLoad(() => loadForm(id), [id]);
  const [fields, setFields] = useState(null);
  const { saving, notice, setNotice, save: saveWith } = useSave();

  useEffect(() => {
    if (!load.data) return;
    setFields(projectFormFields(load.data.record, projectEntryIn(workspace.dashboard, id)));
    // The workspace only fills in what the record lacks, once.
  }, [load.data]);

  const update = (changes) => {
    setFields((current) => ({ ...current, ...changes }));
    setNotice('');
  };
  const togglePack = (pack) => {
    if (ALWAYS_ON_PACKS.includes(pack)) return;
    const chosen = fields.languagePacks.includes(pack)
      ? fields.languagePacks.filter((name) => name !== pack)
      : [...fields.languagePacks, pack];
    update({ languagePacks: chosen });
  };

  const save = () => saveWith({
    refusal: projectFormRefusal(fields),
    failed: formMessages.saveFailed,
    send: () => signedInRequest('projectUpdate', { method: 'POST', body: projectFormBody(id, fields) }),
    done: () => {
      workspace.reload();
      navigate(`${DASHBOARD}/projects`);
    },
  });

  let content;
  if (load.error) content = <Notice tone="danger">{load.error}</Notice>;
  else if (!fields) content = <Status role="status">Loading record...</Status>;
  else {
    content = (
      <FormStack>
        <TextField label="Name" required value={fields.name} placeholder="Project name" onChange={(name) => update({ name })} />
        <TextArea label="Description" value={fields.description} onChange={(description) => update({ description })} />
        {pathFields.map(([name, label, placeholder]) => (
          <TextField key={name} label={label} value={fields[name]} placeholder={placeholder} onChange={(value) => update({ [name]: value })} />
        ))}
        <SelectField label="Status" value={fields.status} onChange={(status) => update({ status })}
          options={PROJECT_STATUSES.map((status) => ({ value: status, label: titleCase(status) }))} />
        <ChoiceTiles label="Language packs" shownLabel multiple value={fields.languagePacks} onChange={togglePack} minWidth="190px"
          options={load.data.packs.map((pack) => ({
            value: pack.id, label: pack.name, title: pack.description, disabled: ALWAYS_ON_PACKS.includes(pack.id),
          }))} />
        {notice ? <Notice tone="danger">{notice}</Notice> : null}
        <Buttons>
          <Button onClick={save} disabled={saving}>{saving ? 'Saving' : 'Save Changes'}</Button>
          <Button onClick={() => navigate(`${DASHBOARD}/projects`)}>Cancel</Button>
        </Buttons>
      </FormStack>
    );
  }
  return <SectionCard title="Edit project" caption="Edit this saved item.">{content}</SectionCard>;
}
