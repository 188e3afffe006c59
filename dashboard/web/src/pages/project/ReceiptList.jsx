// The project's receipts: the list pattern over "adminReceipts".
import { useNavigate, useParams } from 'react-router-dom';
import DataTable from '../../shared/DataTable.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import ListToolbar from '../../shared/ListToolbar.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { relativeTime } from '../../shared/format.js';
import { useRecordList } from '../../shared/useRecordList.js';
import { projectPath } from '../../shell/navigation.js';

const shown = (...values) => {
  const found = values.find((value) => value !== undefined && value !== null && value !== '');
  return found === undefined ? '' : String(found);
};

const columns = [
  { key: 'decision', label: 'Decision', render: (row) => <DecisionPill text={shown(row.outcome, row.action)} /> },
  { key: 'action', label: 'Action', render: (row) => shown(row.action, row.eventName, 'action') },
  { key: 'tool', label: 'Tool', render: (row) => shown(row.toolName, row.operation) },
  { key: 'agent', label: 'Agent', render: (row) => shown(row.agentName, row.agentKey, 'unknown') },
  { key: 'event', label: 'Event', render: (row) => shown(row.eventName) },
  { key: 'when', label: 'When', render: (row) => relativeTime(row.createdAt) },
];

export default function ReceiptList() {
  const { id } = useParams();
  const navigate = useNavigate();
  const list = useRecordList('receipts', id);
  return (
    <SectionCard title="Receipts" caption="Every decision recorded for this project, newest first.">
      <ListToolbar searchLabel="Search receipts" search={list.search} onSearch={list.setSearch} onRefresh={list.reload} />
      <DataTable columns={columns} rows={list.items} loading={list.loading} error={list.error}
        emptyTitle="No receipts yet" emptyText="Receipts appear after the next enforced agent session in this project."
        label="receipts" onRowClick={(row) => navigate(projectPath(id, `/receipts/${encodeURIComponent(row.id)}`))}
        paging={{ page: list.page, pageSize: list.pageSize, total: list.total, totalPages: list.totalPages, onPage: list.setPage }} />
    </SectionCard>
  );
}
