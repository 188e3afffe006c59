// The project's guardrail rules: the list pattern over "adminDecisions".
import { useParams } from 'react-router-dom';
import RecordListSection from '../../shared/RecordListSection.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import { relativeTime } from '../../shared/format.js';
import { projectPath } from '../../shared/paths.js';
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
  return (
    <RecordListSection entry="decisions" projectId={id} title="Rules" columns={columns}
      caption="Plain-language rules that guide what Tarnwick allows, asks about, warns about, or blocks."
      searchLabel="Search rules" emptyTitle="No rules yet" label="rules"
      emptyText="Create a rule or restore project defaults to guide AI work in this project."
      rowPath={(row) => projectPath(id, `/decisions/${encodeURIComponent(row.id)}`)}
      action={{ label: 'New Rule', path: projectPath(id, '/decisions/new') }} />
  );
}
