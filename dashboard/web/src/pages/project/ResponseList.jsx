// The project's saved responses: the list pattern over "responsesList".
import { useNavigate, useParams } from 'react-router-dom';
import Button from '../../kit/Button.jsx';
import DataTable from '../../shared/DataTable.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import ListToolbar from '../../shared/ListToolbar.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { relativeTime } from '../../shared/format.js';
import { useRecordList } from '../../shared/useRecordList.js';
import { projectPath } from '../../shell/navigation.js';
import { audienceColumn, scopeColumn } from './workItems.js';

const columns = [
  { key: 'response', label: 'Response', render: (row) => String(row.key || row.id || '') },
  { key: 'for', label: 'For', render: (row) => audienceColumn(row.audience) },
  { key: 'status', label: 'Status', render: (row) => <DecisionPill text={row.status || 'active'} /> },
  { key: 'scope', label: 'Scope', render: (row) => scopeColumn(row.isGlobal) },
  { key: 'updated', label: 'Updated', render: (row) => relativeTime(row.updatedAt) },
];

export default function ResponseList() {
  const { id } = useParams();
  const navigate = useNavigate();
  const list = useRecordList('responses', id);
  return (
    <SectionCard title="Responses" caption="Reusable messages that decision trees can show to a developer or pass to the AI agent."
      actions={<Button onClick={() => navigate(projectPath(id, '/responses/new'))}>New Response</Button>}>
      <ListToolbar searchLabel="Search responses" search={list.search} onSearch={list.setSearch} onRefresh={list.reload} />
      <DataTable columns={columns} rows={list.items} loading={list.loading} error={list.error}
        emptyTitle="No responses yet" emptyText="Responses let decision trees reuse approved wording without exposing internal rule details."
        label="responses" onRowClick={(row) => navigate(projectPath(id, `/responses/${encodeURIComponent(row.id)}`))}
        paging={{ page: list.page, pageSize: list.pageSize, total: list.total, totalPages: list.totalPages, onPage: list.setPage }} />
    </SectionCard>
  );
}
