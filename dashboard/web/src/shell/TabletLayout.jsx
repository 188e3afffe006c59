// The tablet layout: a rail with the logo and six icon links, a header with
// the workspace title and "Sign Out", the project strip inside a project,
// and the page.
import { useLocation } from 'react-router-dom';
import styled from 'styled-components';
import { projectIdFromPath } from '../shared/paths.js';
import { workspaceTitle } from './navigation.js';
import PageRoutes from './PageRoutes.jsx';
import ProjectStrip from './ProjectStrip.jsx';
import { ShellContent, ShellGrid, ShellHeader, ShellMain } from './ShellFrame.js';
import SignOutButton from './SignOutButton.jsx';
import SkipLink from './SkipLink.jsx';
import { useShellMount } from './useShellMount.js';
import WorkspaceIconLinks from './WorkspaceIconLinks.jsx';


const Rail = styled.nav`
  display: flex;
  flex-direction: column;
  align-items: center;
  gap: 6px;
  padding: 18px 6px;
  border-right: 1px solid var(--color-border);
  overflow-y: auto;
  img { width: 32px; height: 32px; margin-bottom: 14px; }
  a {
    display: flex;
    flex-direction: column;
    align-items: center;
    gap: 4px;
    width: 68px;
    padding: 8px 0;
    border-radius: 12px;
    color: var(--color-text-muted);
    font: var(--font-proTextMedium);
    font-size: 11px;
  }
  a[aria-current='page'] { background: var(--color-surface-raised); color: var(--color-base-text-color); }
`;




export default function TabletLayout() {
  useShellMount();
  const { pathname } = useLocation();
  const projectId = projectIdFromPath(pathname);
  return (
    <ShellGrid $navigation="84px" data-layout="tablet">
      <SkipLink />
      <Rail aria-label="Workspace">
        <img src="/logo-32.png" alt="Tarnwick" width="32" height="32" />
        <WorkspaceIconLinks />
      </Rail>
      <ShellMain>
        <ShellHeader $padding="14px 22px" $titleSize="20px">
          <h1>{workspaceTitle(pathname)}</h1>
          <SignOutButton compact />
        </ShellHeader>
        {projectId ? <ProjectStrip projectId={projectId} /> : null}
        <ShellContent $padding="22px">
          <PageRoutes layout="tablet" />
        </ShellContent>
      </ShellMain>
    </ShellGrid>
  );
}
