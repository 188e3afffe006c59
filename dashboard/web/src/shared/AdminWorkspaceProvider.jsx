// Loads "adminDashboard" once per mount and offers it to the layout and its
// pages through useAdminWorkspace. Each layout mounts its own provider, so a
// layout change loads the workspace again.
import { useCallback, useMemo } from 'react';
import { signedInRequest } from '../api/session.js';
import { projectNameIn } from './paths.js';
import { useLoad } from './useLoad.js';
import { AdminWorkspaceContext } from './workspaceContext.js';

export default function AdminWorkspaceProvider({ children }) {
  const { data, loading, error, reload } = useLoad(() => signedInRequest('dashboard', { method: 'GET' }), []);
  const projectName = useCallback((projectId) => projectNameIn(data, projectId), [data]);
  const value = useMemo(() => ({ dashboard: data, loading, error, reload, projectName }), [data, loading, error, reload, projectName]);
  return <AdminWorkspaceContext.Provider value={value}>{children}</AdminWorkspaceContext.Provider>;
}
