// The memory list ("projects/:id/memory"): one brain per person of the
// project, each row opening that person's memory map.
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import DataTable from '../../shared/DataTable.jsx';
import { formatCount, relativeTime } from '../../shared/format.js';
import { useExperience } from '../../kit/useExperience.js';
import ListToolbar from '../../shared/ListToolbar.jsx';
import { MessageLine } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { useRecordList } from '../../shared/useRecordList.js';
import { projectPath } from '../../shared/paths.js';
import { brainPage, brainRowKey, firstText, understandingText } from './memoryRows.js';

const Person = styled.div`
  display: grid;
  gap: 2px;
  small { color: var(--color-text-muted); font-size: 12px; overflow-wrap: anywhere; }
`;

const MapNote = styled(MessageLine)`
  margin: 0 0 12px;
`;

const columns = [
  {
    key: 'user',
    label: 'User full name',
    render: (row) => (
      <Person>
        <span>{firstText(row, ['userDisplayName', 'userId'], 'Unknown user')}</span>
        <small>{firstText(row, ['userId'], 'project user')}</small>
      </Person>
    ),
  },
  { key: 'project', label: 'Project', render: (row) => firstText(row, ['projectName', 'projectId'], 'Project') },
  { key: 'understanding', label: 'Understanding', render: (row) => understandingText(row.understandingPercentage) },
  { key: 'dream', label: 'Last dream cycle', render: (row) => relativeTime(firstText(row, ['lastDreamCycle', 'updatedAt'])) },
  { key: 'pathways', label: 'Total pathways', render: (row) => formatCount(firstText(row, ['totalPathways', 'pathwayCount'], '0')) },
];

export function memoryMapPath(projectId, userId) {
  return projectPath(projectId, `/memory/map/${encodeURIComponent(userId)}`);
}

export default function MemoryList() {
  const { id } = useParams();
  const navigate = useNavigate();
  const list = useRecordList('projectMemory', id);
  // The memory map exists on the desktop layout only: elsewhere a row would
  // lead nowhere, so the rows stay put and a line says why.
  const mapShown = useExperience().device.experience === 'desktop';
  const brains = brainPage({ items: list.items, total: list.total, totalPages: list.totalPages });
  return (
    <SectionCard title="Memory" caption="One brain per person, per project. Click a row to open its visual memory map." data-page="memory-list">
      <ListToolbar searchLabel="Search brains" search={list.search} onSearch={list.setSearch} onRefresh={list.reload} />
      {mapShown ? null : <MapNote>The visual memory map needs a wider window: open this page on a larger screen to see it.</MapNote>}
      <DataTable
        columns={columns}
        rows={brains.rows}
        rowKey={brainRowKey}
        loading={list.loading}
        error={list.error}
        emptyTitle={brains.filtered ? 'No brains on this page.' : 'No project brains yet'}
        emptyText={brains.filtered
          ? 'This page holds only conversation memories; the other pages may hold brains.'
          : "A brain appears here once a person's AI conversations on this project have been remembered."}
        label="brains"
        rowClickable={(row) => Boolean(firstText(row, ['userId']))}
        onRowClick={mapShown ? (row) => {
          const userId = firstText(row, ['userId']);
          if (userId) navigate(memoryMapPath(id, userId));
        } : undefined}
        paging={{ page: list.page, pageSize: list.pageSize, total: brains.total, totalPages: brains.totalPages, onPage: list.setPage }}
      />
    </SectionCard>
  );
}
