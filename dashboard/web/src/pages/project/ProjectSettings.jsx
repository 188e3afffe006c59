// Project settings ("settings"): details, allowed paths, Git guard, the
// project key, the default decisions and deletion, each section with its
// own notice, and one action at a time.
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import Switch from '../../kit/Switch.jsx';
import { TextArea, TextField } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import Notice from '../../shared/Notice.jsx';
import { PageStack } from '../../shared/PageLayout.js';
import SecretRow from '../../shared/SecretRow.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { packList } from '../../shared/languagePacks.js';
import { projectPath } from '../../shared/paths.js';
import { deleteAllowed, keyPrefix, settingsMessages } from './projectForm.js';
import { useProjectSettings } from './useProjectSettings.js';

const Rows = styled.dl`
  display: grid;
  grid-template-columns: minmax(140px, auto) 1fr;
  gap: 8px 16px;
  margin: 0 0 14px;
  font-size: 14px;
  dt { color: var(--color-text-muted); }
  dd { margin: 0; overflow-wrap: anywhere; }
  code { font-family: ui-monospace, monospace; font-size: 13px; overflow-wrap: anywhere; }
`;

const Line = styled.div`
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  gap: 12px;
  margin: 0 0 14px;
  p { margin: 0; font-size: 14px; color: var(--color-text-muted); flex: 1 1 260px; }
`;

export default function ProjectSettings() {
  const { id } = useParams();
  const navigate = useNavigate();
  const {
    load, project, busy, notices, paths, setPaths, guard, setGuard, oneTimeKey, confirmName, setConfirmName,
    savePaths, saveGuard, rotate, restore, remove,
  } = useProjectSettings(id);
  const notice = (section) => (notices[section] ? <Notice tone={notices[section].tone}>{notices[section].text}</Notice> : null);

  const loading = load.loading && !project;
  const packs = project ? packList(project.languagePacks) : [];
  const name = project ? String(project.name ?? '') : '';
  return (
    <PageStack data-page="project-settings">
      <SectionCard title="Project details" caption="The name and description for this project."
        actions={<Button onClick={() => navigate(projectPath(id, '/edit'))}>Edit Project</Button>}>
        <Rows>
          <dt>Name</dt><dd>{loading ? 'Loading...' : name.trim() || 'Unnamed project'}</dd>
          <dt>Description</dt><dd>{(project && String(project.description ?? '').trim()) || 'No description set.'}</dd>
          <dt>Status</dt><dd>{project ? String(project.status ?? '') : ''}</dd>
          <dt>Language packs</dt><dd>{packs.join(', ')}</dd>
        </Rows>
      </SectionCard>

      <SectionCard title="Allowed paths" caption="Files and folders that agents may change in this project.">
        <FormStack>
          <TextArea label="Project paths" hint="One path or glob per line." height={120} value={paths} onChange={setPaths} />
          {notice('paths')}
          <div><Button onClick={savePaths} disabled={Boolean(busy) || !project}>{busy === 'paths' ? 'Saving...' : 'Save Paths'}</Button></div>
        </FormStack>
      </SectionCard>

      <SectionCard title="Git guard" caption="Protect project Git state during local enforcement. Read-only Git inspection stays available.">
        <FormStack>
          <Line>
            <strong>Protect Git state</strong>
            <p>Block agent changes to branches, commits, the index, and the working tree when Git guard is on.</p>
            <Switch checked={guard} onChange={setGuard} label="Protect Git state" />
          </Line>
          {notice('guard')}
          <div><Button onClick={saveGuard} disabled={Boolean(busy) || !project}>Save Guard</Button></div>
        </FormStack>
      </SectionCard>

      <SectionCard title="Project keys" caption="Install and rotate the key that connects this project to Tarnwick. Full keys are only shown once after rotation.">
        <FormStack>
          {load.error ? <Notice tone="danger">{load.error}</Notice> : null}
          <Rows>
            <dt>Project key prefix</dt><dd><code>{keyPrefix(project)}</code></dd>
            <dt>Account API key prefix</dt><dd>{(project && project.apiKeyPrefix) ? String(project.apiKeyPrefix) : 'Available in Settings'}</dd>
            <dt>Rotation mode</dt><dd>Owner-controlled replacement</dd>
          </Rows>
          {oneTimeKey ? <SecretRow label="One-time project key" value={oneTimeKey} copiedMessage={settingsMessages.keyCopied} /> : null}
          {notice('keys')}
          <div><Button onClick={rotate} disabled={Boolean(busy) || !project}>Replace Key Now</Button></div>
        </FormStack>
      </SectionCard>

      <SectionCard title="Decision defaults" caption="Restore the built-in safety rules for this project's language packs.">
        <FormStack>
          <Rows>
            <dt>Installed language packs</dt><dd>{packs.join(', ')}</dd>
          </Rows>
          {notice('defaults')}
          <Line>
            <Button onClick={restore} disabled={Boolean(busy) || !project}>{busy === 'restore' ? 'Restoring...' : 'Restore Defaults'}</Button>
            <Button onClick={() => navigate(projectPath(id, '/decisions'))}>View Decisions</Button>
          </Line>
        </FormStack>
      </SectionCard>

      <SectionCard title="Delete project" caption="Permanently remove this project, its key, and its decisions. This cannot be undone.">
        <FormStack>
          <TextField label="Type the project name to confirm" value={confirmName} placeholder={name} onChange={setConfirmName} />
          {notice('delete')}
          <div><Button onClick={remove} disabled={Boolean(busy) || !deleteAllowed(confirmName, name)}>{busy === 'delete' ? 'Deleting...' : 'Delete Project'}</Button></div>
        </FormStack>
      </SectionCard>
    </PageStack>
  );
}
