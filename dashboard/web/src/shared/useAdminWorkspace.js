// The workspace data of the layout shells: the last "adminDashboard" reply,
// its load state, reload() and projectName(id).
import { useContext } from 'react';
import { AdminWorkspaceContext } from './workspaceContext.js';

export function useAdminWorkspace() {
  const workspace = useContext(AdminWorkspaceContext);
  if (!workspace) throw new Error('useAdminWorkspace must be used inside AdminWorkspaceProvider');
  return workspace;
}
