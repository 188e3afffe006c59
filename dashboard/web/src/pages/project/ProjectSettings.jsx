// Project settings ("settings"): details, allowed paths, Git guard, the
// project key, the default decisions and deletion, each section with its
// own notice, and one action at a time.
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import Switch from '../../kit/Switch.jsx';
import { TextArea, TextField } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import Notice from '../../shared/Notice.jsx';
import { signedInRequest } from '../../api/session.js';
import { PageStack } from '../../shared/PageLayout.js';
import SecretRow from '../../shared/SecretRow.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { packList } from '../../shared/languagePacks.js';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { DASHBOARD, projectPath } from '../../shared/paths.js';
import {
  deleteAllowed, gitGuardOn, keyPrefix, pathLines, restoredNotice, settingsMessages, uniqueLines,
} from './projectForm.js';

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
  const workspace = useAdminWorkspace();
  const load = useLoad(async () => {
    const reply = await signedInRequest('projectGet', { method: 'GET', query: { id } });
    return reply && reply.item && typeof reply.item === 'object' ? reply.item : {};
  }, [id]);
  const project = load.data;
  const { busy, run } = useBusyAction();
  const [notices, setNotices] = useState({});
  const [paths, setPaths] = useState('');
  const [guard, setGuard] = useState(false);
  const [oneTimeKey, setOneTimeKey] = useState('');
  const [confirmName, setConfirmName] = useState('');

  useEffect(() => {
    if (!project) return;
    setPaths(pathLines(project.allowedPaths));
    setGuard(gitGuardOn(project.gitGuard));
  }, [project]);

  const notify = (section, tone, text) => setNotices((current) => ({ ...current, [section]: text ? { tone, text } : null }));
  const notice = (section) => (notices[section] ? <Notice tone={notices[section].tone}>{notices[section].text}</Notice> : null);

  const savePaths = () => run('paths', async () => {
    const list = uniqueLines(paths);
    if (list.length === 0) {
      notify('paths', 'danger', settingsMessages.pathsRequired);
      return;
    }
    try {
      await signedInRequest('projectUpdate', { method: 'POST', body: { id, data: { allowedPaths: list } } });
      setPaths(list.join('\n'));
      notify('paths', 'success', settingsMessages.pathsSaved);
      load.reload();
      workspace.reload();
    } catch {
      notify('paths', 'danger', settingsMessages.pathsFailed);
    }
  });

  const saveGuard = () => run('guard', async () => {
    try {
      await signedInRequest('projectUpdate', { method: 'POST', body: { id, data: { gitGuard: guard } } });
      notify('guard', 'success', settingsMessages.guardSaved);
      load.reload();
    } catch {
      notify('guard', 'danger', settingsMessages.guardFailed);
    }
  });

  const rotate = () => run('rotate', async () => {
    try {
      const reply = await signedInRequest('projectKeyRotate', { method: 'POST', body: { projectId: id } });
      const key = reply && reply.item && typeof reply.item.projectKey === 'string' ? reply.item.projectKey
        : (reply && typeof reply.projectKey === 'string' ? reply.projectKey : '');
      setOneTimeKey(key);
      notify('keys', 'success', settingsMessages.keyRotated);
      load.reload();
    } catch (error) {
      notify('keys', 'danger', failureText(error, settingsMessages.keyFailed));
    }
  });

  const restore = () => run('restore', async () => {
    notify('defaults', 'info', settingsMessages.restoring);
    try {
      const reply = await signedInRequest('projectDefaultsRestore', { method: 'POST', body: { projectId: id } });
      notify('defaults', 'success', restoredNotice(reply, project && project.languagePacks));
      load.reload();
    } catch {
      notify('defaults', 'danger', settingsMessages.restoreFailed);
    }
  });

  const remove = () => run('delete', async () => {
    if (!deleteAllowed(confirmName, project && project.name)) return;
    try {
      // The server compares the stored name byte for byte.
      await signedInRequest('projectDelete', { method: 'POST', body: { id, data: { confirmName: String(project.name) } } });
      workspace.reload();
      navigate(`${DASHBOARD}/settings`);
    } catch {
      notify('delete', 'danger', settingsMessages.deleteFailed);
    }
  });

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
