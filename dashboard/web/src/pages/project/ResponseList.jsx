// The project's saved responses: the list pattern over "responsesList".
import { useParams } from 'react-router-dom';
import RecordListSection from '../../shared/RecordListSection.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import { relativeTime } from '../../shared/format.js';
import { projectPath } from '../../shared/paths.js';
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
  return (
    <RecordListSection entry="responses" projectId={id} title="Responses" columns={columns}
      caption="Reusable messages that decision trees can show to a developer or pass to the AI agent."
      searchLabel="Search responses" emptyTitle="No responses yet" label="responses"
      emptyText="Responses let decision trees reuse approved wording without exposing internal rule details."
      rowPath={(row) => projectPath(id, `/responses/${encodeURIComponent(row.id)}`)}
      action={{ label: 'New Response', path: projectPath(id, '/responses/new') }} />
  );
}
