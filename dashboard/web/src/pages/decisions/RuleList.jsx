// The project's guardrail rules: the list pattern over "adminDecisions".
import { useNavigate, useParams } from 'react-router-dom';
import Button from '../../kit/Button.jsx';
import DataTable from '../../shared/DataTable.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import ListToolbar from '../../shared/ListToolbar.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { relativeTime } from '../../shared/format.js';
import { useRecordList } from '../../shared/useRecordList.js';
import { projectPath } from '../../shell/navigation.js';
import { appliesTo, whenItApplies } from './ruleWords.js';

function shown(value) {
  return value === undefined || value === null ? '' : String(value);
}

const columns = [
  { key: 'rule', label: 'Rule', render: (row) => shown(row.name || row.id) },
  { key: 'when', label: 'When it applies', render: (row) => whenItApplies(row) },
  { key: 'does', label: 'What Tarnwick does', render: (row) => <DecisionPill text={row.action || 'allow'} /> },
  { key: 'applies', label: 'Applies to', render: (row) => appliesTo(row.scopeMode) },
  { key: 'sensitivity', label: 'Sensitivity', render: (row) => shown(row.strictness || row.priority) },
  { key: 'status', label: 'Status', render: (row) => shown(row.status || 'active') },
  { key: 'updated', label: 'Updated', render: (row) => relativeTime(row.updatedAt) },
];

export default function RuleList() {
  const { id } = useParams();
  const navigate = useNavigate();
  const list = useRecordList('decisions', id);
  return (
    <SectionCard title="Rules" caption="Plain-language rules that guide what Tarnwick allows, asks about, warns about, or blocks."
      actions={<Button onClick={() => navigate(projectPath(id, '/decisions/new'))}>New Rule</Button>}>
      <ListToolbar searchLabel="Search rules" search={list.search} onSearch={list.setSearch} onRefresh={list.reload} />
      <DataTable columns={columns} rows={list.items} loading={list.loading} error={list.error}
        emptyTitle="No rules yet" emptyText="Create a rule or restore project defaults to guide AI work in this project."
        label="rules" onRowClick={(row) => navigate(projectPath(id, `/decisions/${encodeURIComponent(row.id)}`))}
        paging={{ page: list.page, pageSize: list.pageSize, total: list.total, totalPages: list.totalPages, onPage: list.setPage }} />
    </SectionCard>
  );
}
