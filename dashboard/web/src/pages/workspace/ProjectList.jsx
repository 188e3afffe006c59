// The project list ("/dashboard/projects"): the workspace's projects,
// searched in the browser by name, description and status.
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import Button from '../../kit/Button.jsx';
import DataTable from '../../shared/DataTable.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import { relativeTime } from '../../shared/format.js';
import ListToolbar from '../../shared/ListToolbar.jsx';
import { PageStack } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { useDebounced } from '../../shared/useDebounced.js';
import { DASHBOARD, projectPath } from '../../shared/paths.js';
import { filterProjects, projectIdOf, projectsOf, textOf } from '../../shared/records.js';

const COLUMNS = [
  { key: 'name', label: 'Project', render: (row) => textOf(row, 'name') || projectIdOf(row) },
  { key: 'description', label: 'Description', render: (row) => textOf(row, 'description') || 'No description' },
  { key: 'status', label: 'Status', width: '130px', render: (row) => <DecisionPill text={textOf(row, 'status') || 'active'} /> },
  { key: 'updatedAt', label: 'Updated', width: '120px', render: (row) => relativeTime(row.updatedAt) },
];

export default function ProjectList() {
  const navigate = useNavigate();
  const workspace = useAdminWorkspace();
  const [search, setSearch] = useState('');
  const term = useDebounced(search);
  const projects = projectsOf(workspace.dashboard);
  // A search that leaves nothing says so, rather than that there are no projects.
  const filtering = projects.length > 0 && term.trim() !== '';
  return (
    <PageStack data-page="projects">
      <SectionCard title="Projects" caption="Every project on this installation, newest activity first.">
        <ListToolbar searchLabel="Search projects" search={search} onSearch={setSearch} onRefresh={workspace.reload}>
          <Button onClick={() => navigate(`${DASHBOARD}/projects/new`)}>New Project</Button>
        </ListToolbar>
        <DataTable
          columns={COLUMNS}
          rows={filterProjects(projects, term)}
          rowKey={(row) => projectIdOf(row)}
          loading={!workspace.dashboard && workspace.loading}
          error={workspace.error}
          emptyTitle={filtering ? 'No matching projects' : 'No projects yet'}
          emptyText={filtering
            ? 'No project name, description or status holds that text.'
            : 'Install Tarnwick into a workspace and the project appears here after the first sync.'}
          label="projects"
          onRowClick={(row) => navigate(projectPath(projectIdOf(row)))}
        />
      </SectionCard>
    </PageStack>
  );
}
