// The neural network's memory browser: the project's conversation memory as
// a table (the newest 50), a search, and a dialog per conversation.
import { useState } from 'react';
import { signedInRequest } from '../../api/session.js';
import DataTable from '../../shared/DataTable.jsx';
import { compactCount, relativeTime } from '../../shared/format.js';
import ListToolbar from '../../shared/ListToolbar.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { useDebounced } from '../../shared/useDebounced.js';
import { useLoad } from '../../shared/useLoad.js';
import ConversationDialog from './ConversationDialog.jsx';
import { browserAgent, browserQuery, conversationLabel } from './memoryBrowser.js';
import { firstText, standingLabel } from './memoryRows.js';

const columns = [
  { key: 'conversation', label: 'Conversation', render: conversationLabel },
  { key: 'agent', label: 'Agent', render: browserAgent },
  { key: 'status', label: 'Status', render: standingLabel },
  { key: 'tokens', label: 'Memory tokens', render: (row) => compactCount(row.memoryTokenCount) },
  { key: 'updated', label: 'Updated', render: (row) => relativeTime(row.updatedAt) },
];

export default function MemoryBrowser({ projectId }) {
  const [search, setSearch] = useState('');
  const settled = useDebounced(search);
  const [open, setOpen] = useState(null);
  const load = useLoad(() => signedInRequest('projectMemory', { method: 'GET', query: browserQuery(projectId, settled) }), [projectId, settled]);
  const rows = load.data && Array.isArray(load.data.items) ? load.data.items.filter((row) => row && typeof row === 'object') : [];

  return (
    <SectionCard title="Memory browser" caption="What each conversation left behind, distilled." data-tab="browser">
      <ListToolbar searchLabel="Search conversations" search={search} onSearch={setSearch} onRefresh={load.reload} />
      <DataTable columns={columns} rows={rows} loading={load.loading} error={load.error}
        rowKey={(row, index) => firstText(row, ['sessionKeyHash']) || index}
        emptyTitle="No conversation memory yet" emptyText="Conversations appear here once an AI session on this project has been remembered."
        label="conversations" onRowClick={(row) => setOpen(row)} />
      {open ? (
        <ConversationDialog projectId={projectId} row={open} onClose={() => setOpen(null)} onChanged={load.reload} />
      ) : null}
    </SectionCard>
  );
}
