// The project's receipts: the list pattern over "adminReceipts".
import { useParams } from 'react-router-dom';
import RecordListSection from '../../shared/RecordListSection.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import { relativeTime } from '../../shared/format.js';
import { projectPath } from '../../shared/paths.js';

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
  return (
    <RecordListSection entry="receipts" projectId={id} title="Receipts" columns={columns}
      caption="Every decision recorded for this project, newest first."
      searchLabel="Search receipts" emptyTitle="No receipts yet" label="receipts"
      emptyText="Receipts appear after the next enforced agent session in this project."
      rowPath={(row) => projectPath(id, `/receipts/${encodeURIComponent(row.id)}`)} />
  );
}
