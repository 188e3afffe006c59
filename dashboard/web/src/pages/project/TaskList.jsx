// The project's tasks: the list pattern over "adminTasks".
import { useNavigate, useParams } from 'react-router-dom';
import Button from '../../kit/Button.jsx';
import DataTable from '../../shared/DataTable.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import ListToolbar from '../../shared/ListToolbar.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { relativeTime } from '../../shared/format.js';
import { useRecordList } from '../../shared/useRecordList.js';
import { projectPath } from '../../shell/navigation.js';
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
  const navigate = useNavigate();
  const list = useRecordList('tasks', id);
  return (
    <SectionCard title="Tasks" caption="Focused work items that keep AI sessions scoped to a clear goal."
      actions={<Button onClick={() => navigate(projectPath(id, '/tasks/new'))}>Start Task</Button>}>
      <ListToolbar searchLabel="Search tasks" search={list.search} onSearch={list.setSearch} onRefresh={list.reload} />
      <DataTable columns={columns} rows={list.items} loading={list.loading} error={list.error}
        emptyTitle="No tasks yet" emptyText="Start a task when you want Tarnwick to keep AI work focused on one goal."
        label="tasks" onRowClick={(row) => navigate(projectPath(id, `/tasks/${encodeURIComponent(row.id)}`))}
        paging={{ page: list.page, pageSize: list.pageSize, total: list.total, totalPages: list.totalPages, onPage: list.setPage }} />
    </SectionCard>
  );
}
