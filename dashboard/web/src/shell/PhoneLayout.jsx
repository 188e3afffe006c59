// The phone layout: a header (a back link to the projects inside a project,
// the page title, "Sign Out"), the project strip, the page, and a tab bar
// with the six icon links at the end of the document body.
import { createPortal } from 'react-dom';
import { Link, useLocation } from 'react-router-dom';
import styled from 'styled-components';
import Icon from '../kit/Icon.jsx';
import { useAdminWorkspace } from '../shared/useAdminWorkspace.js';
import { DASHBOARD, projectIdFromPath } from '../shared/paths.js';
import { desktopTitle } from './navigation.js';
import PageRoutes from './PageRoutes.jsx';
import ProjectStrip from './ProjectStrip.jsx';
import { ShellContent, ShellHeader } from './ShellFrame.js';
import SignOutButton from './SignOutButton.jsx';
import SkipLink from './SkipLink.jsx';
import { useShellMount } from './useShellMount.js';
import WorkspaceIconLinks from './WorkspaceIconLinks.jsx';

const TAB_BAR_HEIGHT = 64;

const Column = styled.div`
  display: flex;
  flex-direction: column;
  height: 100%;
  background: #000000;
`;



const PhoneHeader = styled(ShellHeader)`
  a { display: inline-flex; align-items: center; gap: 2px; color: var(--color-text-muted); font: var(--font-proTextMedium); font-size: 14px; }
`;

const TabBar = styled.nav`
  position: fixed;
  z-index: 30;
  left: 0;
  right: 0;
  bottom: 0;
  display: flex;
  justify-content: space-around;
  height: calc(${TAB_BAR_HEIGHT}px + var(--cv-inset-bottom, 0px));
  padding: 6px 4px var(--cv-inset-bottom, 0px);
  border-top: 1px solid var(--color-border);
  background: rgba(10, 10, 12, 0.96);
  a {
    display: flex;
    flex-direction: column;
    align-items: center;
    gap: 3px;
    min-width: 52px;
    color: var(--color-text-muted);
    font: var(--font-proTextMedium);
    font-size: 10px;
  }
  a[aria-current='page'] { color: var(--color-base-text-color); }
`;

export default function PhoneLayout() {
  useShellMount();
  const { pathname } = useLocation();
  const { projectName } = useAdminWorkspace();
  const projectId = projectIdFromPath(pathname);
  return (
    <Column data-layout="phone">
      <SkipLink />
      <PhoneHeader $gap="10px" $padding="calc(10px + var(--cv-inset-top, 0px)) 14px 10px" $titleSize="18px">
        {projectId ? (
          <Link to={`${DASHBOARD}/projects`}><Icon name="chevronLeft" size={18} />Projects</Link>
        ) : null}
        <h1>{desktopTitle(pathname, projectName(projectId))}</h1>
        <SignOutButton compact />
      </PhoneHeader>
      {projectId ? <ProjectStrip projectId={projectId} /> : null}
      <ShellContent $padding={`16px 14px calc(${TAB_BAR_HEIGHT + 16}px + var(--cv-inset-bottom, 0px))`}>
        <PageRoutes layout="phone" />
      </ShellContent>
      {createPortal(<TabBar aria-label="Workspace"><WorkspaceIconLinks /></TabBar>, document.body)}
    </Column>
  );
}
