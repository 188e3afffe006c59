// The project's tasks: the list pattern over "adminTasks".
import { useParams } from 'react-router-dom';
import RecordListSection from '../../shared/RecordListSection.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import { relativeTime } from '../../shared/format.js';
import { projectPath } from '../../shared/paths.js';
import { workStageColumn } from './workItems.js';

const columns = [
  { key: 'task', label: 'Task', render: (row) => String(row.title || row.objective || row.id || '') },
  { key: 'stage', label: 'Work stage', render: (row) => workStageColumn(row) },
  { key: 'status', label: 'Status', render: (row) => <DecisionPill text={row.status || 'active'} /> },
  { key: 'priority', label: 'Priority', render: (row) => String(row.priority ?? '') },
  { key: 'note', label: 'Workspace note', render: (row) => (row.branchName ? 'Workspace-specific' : '') },
  { key: 'updated', label: 'Updated', render: (row) => relativeTime(row.updatedAt) },
];

export default function TaskList() {
  const { id } = useParams();
  return (
    <RecordListSection entry="tasks" projectId={id} title="Tasks" columns={columns}
      caption="Focused work items that keep AI sessions scoped to a clear goal."
      searchLabel="Search tasks" emptyTitle="No tasks yet" label="tasks"
      emptyText="Start a task when you want Tarnwick to keep AI work focused on one goal."
      rowPath={(row) => projectPath(id, `/tasks/${encodeURIComponent(row.id)}`)}
      action={{ label: 'Start Task', path: projectPath(id, '/tasks/new') }} />
  );
}
