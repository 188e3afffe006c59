// The strip of project links of the tablet and phone layouts.
import { Link, useLocation } from 'react-router-dom';
import styled from 'styled-components';
import { isLinkActive, projectLinks, projectPath } from './navigation.js';

const Strip = styled.nav`
  display: flex;
  gap: 6px;
  padding: 8px 16px;
  overflow-x: auto;
  touch-action: pan-x;
  border-bottom: 1px solid var(--color-border);
  a {
    flex: none;
    padding: 6px 12px;
    border-radius: 999px;
    color: var(--color-text-muted);
    font: var(--font-proTextMedium);
    font-size: 13px;
  }
  a[aria-current='page'] { background: var(--color-surface-raised); color: var(--color-base-text-color); }
`;

export default function ProjectStrip({ projectId }) {
  const { pathname } = useLocation();
  return (
    <Strip aria-label="Project">
      {projectLinks.map((link) => {
        const to = projectPath(projectId, link.to);
        return (
          <Link key={link.key} to={to} aria-current={isLinkActive(pathname, to, link.exact) ? 'page' : undefined}>{link.short}</Link>
        );
      })}
    </Strip>
  );
}
