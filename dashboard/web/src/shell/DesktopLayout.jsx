// The desktop layout: a 264-pixel sidebar with the workspace or project
// navigation, a header with the page title, project search, user button and
// sign-out, and the page.
import { Link, useLocation } from 'react-router-dom';
import styled from 'styled-components';
import Icon from '../kit/Icon.jsx';
import { useAdminWorkspace } from '../shared/useAdminWorkspace.js';
import HeaderSearch from './HeaderSearch.jsx';
import { DASHBOARD, projectIdFromPath, projectPath } from '../shared/paths.js';
import { desktopTitle, isLinkActive, projectLinks, workspaceLinks } from './navigation.js';
import PageRoutes from './PageRoutes.jsx';
import { ShellContent, ShellGrid, ShellHeader, ShellMain } from './ShellFrame.js';
import SignOutButton from './SignOutButton.jsx';
import SkipLink from './SkipLink.jsx';
import UserButton from './UserButton.jsx';
import { useShellMount } from './useShellMount.js';


const Sidebar = styled.aside`
  display: flex;
  flex-direction: column;
  gap: 4px;
  padding: 22px 14px;
  border-right: 1px solid var(--color-border);
  overflow-y: auto;
  h2 {
    margin: 18px 10px 6px;
    font: var(--font-proTextSemiBold);
    font-size: 11px;
    letter-spacing: 0.08em;
    text-transform: uppercase;
    color: var(--color-text-muted);
  }
  hr { width: 100%; margin: 10px 0; border: 0; border-top: 1px solid var(--color-border); }
`;

const Brand = styled(Link)`
  padding: 0 10px;
  font: var(--font-bold);
  font-size: 20px;
  background: var(--gradient-brand);
  -webkit-background-clip: text;
  background-clip: text;
  color: transparent;
`;

const NavItem = styled(Link)`
  display: flex;
  align-items: center;
  gap: 10px;
  padding: 9px 10px;
  border-radius: 10px;
  color: var(--color-text-muted);
  font: var(--font-proTextMedium);
  font-size: 14px;
  &:hover { color: var(--color-base-text-color); }
  &[aria-current='page'] { background: var(--color-surface-raised); color: var(--color-base-text-color); }
`;

const ProjectCard = styled.section`
  margin: 10px 0 8px;
  padding: 12px;
  border: 1px solid var(--color-border);
  border-radius: 14px;
  background: var(--color-surface);
  h2 { margin: 0 0 4px; }
  p { margin: 0; font: var(--font-semiBold); font-size: 15px; overflow-wrap: anywhere; }
`;




function SidebarLink({ to, exact, icon, children }) {
  const { pathname } = useLocation();
  return (
    <NavItem to={to} aria-current={isLinkActive(pathname, to, exact) ? 'page' : undefined}>
      {icon ? <Icon name={icon} /> : null}
      <span>{children}</span>
    </NavItem>
  );
}

function WorkspaceNavigation() {
  const [overview, insights, projects, neural, documentation, settings] = workspaceLinks;
  return (
    <nav aria-label="Workspace">
      <h2>Workspace</h2>
      {[overview, insights, projects, neural].map((link) => (
        <SidebarLink key={link.key} to={link.to} exact={link.exact} icon={link.key}>{link.label}</SidebarLink>
      ))}
      <hr />
      <SidebarLink to={documentation.to} icon="documentation">{documentation.label}</SidebarLink>
      <SidebarLink to={settings.to} icon="settings">{settings.label}</SidebarLink>
    </nav>
  );
}

function ProjectNavigation({ projectId, name }) {
  const links = projectLinks.slice(0, -1);
  const settings = projectLinks[projectLinks.length - 1];
  return (
    <nav aria-label="Project">
      <SidebarLink to={`${DASHBOARD}/projects`} exact icon="back">Back to projects</SidebarLink>
      <ProjectCard>
        <h2>Project</h2>
        <p>{name}</p>
      </ProjectCard>
      {links.map((link) => (
        <SidebarLink key={link.key} to={projectPath(projectId, link.to)} exact={link.exact}>{link.label}</SidebarLink>
      ))}
      <hr />
      <SidebarLink to={projectPath(projectId, settings.to)}>{settings.label}</SidebarLink>
    </nav>
  );
}

export default function DesktopLayout() {
  useShellMount();
  const { pathname } = useLocation();
  const { projectName } = useAdminWorkspace();
  const projectId = projectIdFromPath(pathname);
  const name = projectName(projectId);
  return (
    <ShellGrid $navigation="264px" data-layout="desktop">
      <SkipLink />
      <Sidebar>
        <Brand to={DASHBOARD}>Tarnwick</Brand>
        {projectId ? <ProjectNavigation projectId={projectId} name={name} /> : <WorkspaceNavigation />}
      </Sidebar>
      <ShellMain>
        <ShellHeader $gap="14px" $padding="16px 28px" $titleSize="22px">
          <h1>{desktopTitle(pathname, name)}</h1>
          <HeaderSearch />
          <UserButton />
          <SignOutButton />
        </ShellHeader>
        <ShellContent $padding="28px">
          <PageRoutes layout="desktop" />
        </ShellContent>
      </ShellMain>
    </ShellGrid>
  );
}
