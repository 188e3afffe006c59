// The desktop header's project search: the workspace projects whose name or
// description holds the term, six at most; choosing one clears the box and
// opens the project.
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import styled from 'styled-components';
import SearchInput from '../kit/SearchInput.jsx';
import { useAdminWorkspace } from '../shared/useAdminWorkspace.js';
import { projectKeyOf, projectPath } from '../shared/paths.js';
import { searchProjects } from './navigation.js';

const Holder = styled.div`
  position: relative;
  flex: 0 1 320px;
  min-width: 140px;
`;

const Results = styled.ul`
  position: absolute;
  z-index: 20;
  top: calc(100% + 6px);
  left: 0;
  right: 0;
  margin: 0;
  padding: 6px;
  list-style: none;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-control);
  background: var(--color-surface-raised);
  box-shadow: 0 18px 40px rgba(0, 0, 0, 0.55);
  button {
    display: block;
    width: 100%;
    padding: 8px 10px;
    border: 0;
    border-radius: 8px;
    background: transparent;
    text-align: left;
  }
  button:hover, button:focus-visible { background: var(--color-surface); }
  strong { display: block; font: var(--font-proTextMedium); font-size: 14px; }
  small { display: block; color: var(--color-text-muted); font-size: 12px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
`;

export default function HeaderSearch() {
  const { dashboard } = useAdminWorkspace();
  const navigate = useNavigate();
  const [term, setTerm] = useState('');
  const found = searchProjects(dashboard && dashboard.projects, term);
  const open = (project) => {
    setTerm('');
    navigate(projectPath(projectKeyOf(project)));
  };
  return (
    <Holder>
      <SearchInput label="Search projects" value={term} onChange={setTerm}
        onKeyDown={(event) => {
          if (event.key === 'Escape') setTerm('');
          if (event.key === 'Enter' && found.length > 0) open(found[0]);
        }} />
      {found.length > 0 ? (
        <Results aria-label="Matching projects">
          {found.map((project) => (
            <li key={projectKeyOf(project)}>
              <button type="button" onClick={() => open(project)}>
                <strong>{String(project.name || projectKeyOf(project))}</strong>
                {project.description ? <small>{String(project.description)}</small> : null}
              </button>
            </li>
          ))}
        </Results>
      ) : null}
    </Holder>
  );
}
