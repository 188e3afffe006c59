// The context behind AdminWorkspaceProvider and useAdminWorkspace.
import { createContext } from 'react';

export const AdminWorkspaceContext = createContext(null);
