// The state and the actions of the project settings page: the project as
// read, the paths and the Git guard as edited, the one-time key after a
// rotation, the delete confirmation, one notice per section, and one
// action at a time.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { signedInRequest } from '../../api/session.js';
import { DASHBOARD } from '../../shared/paths.js';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { deleteAllowed, gitGuardOn, pathLines, restoredNotice, settingsMessages, uniqueLines } from './projectForm.js';

async function readProject(id) {
  const reply = await signedInRequest('projectGet', { method: 'GET', query: { id } });
  return reply && reply.item && typeof reply.item === 'object' ? reply.item : {};
}

// The new key of a rotation reply: `item.projectKey`, else `projectKey`.
function rotatedKey(reply) {
  return reply && reply.item && typeof reply.item.projectKey === 'string' ? reply.item.projectKey
    : (reply && typeof reply.projectKey === 'string' ? reply.projectKey : '');
}

export function useProjectSettings(id) {
  const navigate = useNavigate();
  const workspace = useAdminWorkspace();
  const load = useLoad(() => readProject(id), [id]);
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
      setOneTimeKey(rotatedKey(reply));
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

  return {
    load, project, busy, notices, paths, setPaths, guard, setGuard, oneTimeKey, confirmName, setConfirmName,
    savePaths, saveGuard, rotate, restore, remove,
  };
}
