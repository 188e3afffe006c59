// The project guidance ("context"): the context tree folder by folder, its
// folder, kind and page kept in the query; the flat list on a search, or
// when the tree cannot be loaded.
import { useLocation, useNavigate, useParams, useSearchParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import Notice from '../../shared/Notice.jsx';
import { signedInRequest } from '../../api/session.js';
import DataTable from '../../shared/DataTable.jsx';
import ListToolbar from '../../shared/ListToolbar.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { formatCount, relativeTime } from '../../shared/format.js';
import { useLoad } from '../../shared/useLoad.js';
import { useRecordList } from '../../shared/useRecordList.js';
import { projectPath } from '../../shared/paths.js';
import {
  TREE_PAGE_SIZE, contextSize, fileName, flatArea, folderRows, itemCountText, itemKind, kindLabel, kindTabs, treeCaption,
  treeQuery, treeSearch, treeStateFrom, typeLabel,
} from './guidance.js';

const Tabs = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
  margin: 0 0 12px;
  button[aria-pressed='true'] { border-color: var(--color-accent); }
`;

const Trail = styled.nav`
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  gap: 4px;
  margin: 0 0 12px;
  font-size: 14px;
  span { color: var(--color-text-muted); }
`;

const treeColumns = [
  { key: 'name', label: 'Name', render: (row) => (row.type === 'up' ? row.name : row.type === 'folder' ? String(row.folder.name ?? '') : fileName(row.file)) },
  { key: 'contents', label: 'Contents', render: (row) => (row.type === 'up' ? '' : row.type === 'folder' ? itemCountText(row.folder.itemCount) : kindLabel(itemKind(row.file))) },
  { key: 'size', label: 'Context size', render: (row) => (row.type === 'up' ? '' : row.type === 'folder' ? formatCount(row.folder.tokenTotal) : contextSize(row.file)) },
  { key: 'type', label: 'Type', render: (row) => (row.type === 'up' ? '' : row.type === 'folder' ? 'Folder' : typeLabel(row.file)) },
  { key: 'updated', label: 'Updated', render: (row) => (row.type === 'up' ? '' : relativeTime((row.folder || row.file).updatedAt)) },
];

const flatColumns = [
  { key: 'area', label: 'Area', render: (row) => flatArea(row) },
  { key: 'kind', label: 'Kind', render: (row) => kindLabel(itemKind(row)) },
  { key: 'size', label: 'Context size', render: (row) => contextSize(row) },
  { key: 'updated', label: 'Updated', render: (row) => relativeTime(row.updatedAt) },
];

export default function GuidanceList() {
  const { id } = useParams();
  const navigate = useNavigate();
  const location = useLocation();
  const [params, setParams] = useSearchParams();
  const state = treeStateFrom(params);
  const stateKey = treeSearch(state);
  const tree = useLoad(() => signedInRequest('contextTree', { method: 'GET', query: treeQuery(id, state) }), [id, stateKey]);
  const treeFailed = Boolean(tree.error) && !tree.loading;
  const flat = useRecordList('context', id, {}, { enabled: (search) => search.trim() !== '' || treeFailed });
  const searching = flat.search.trim() !== '';
  const flatMode = searching || treeFailed;

  const go = (next) => setParams(new URLSearchParams(treeSearch({ ...state, ...next }).slice(1)), { replace: true });
  const here = `${location.pathname}${location.search}`;
  const open = (item) => navigate(projectPath(id, `/context/${encodeURIComponent(item.id)}`), { state: { from: here } });
  const reply = tree.data && typeof tree.data === 'object' ? tree.data : null;
  const counts = reply && reply.counts;

  const refresh = () => {
    tree.reload();
    flat.reload();
  };

  let body;
  if (flatMode) {
    body = (
      <>
        {treeFailed && !searching ? <Notice tone="info">The folder view needs the latest Tarnwick server. Showing the flat list instead.</Notice> : null}
        <DataTable columns={flatColumns} rows={flat.items} loading={flat.loading || flat.search.trim() !== flat.settledSearch.trim()} error={flat.error}
          emptyTitle={searching ? 'No matches' : 'No guidance yet'}
          emptyText={searching ? 'Nothing matches that search. Clear it to browse the whole project instead.' : 'Add guidance to tell the AI what it should know about this project.'}
          label={searching ? 'matches' : 'items'} onRowClick={open}
          paging={{ page: flat.page, pageSize: flat.pageSize, total: flat.total, totalPages: flat.totalPages, onPage: flat.setPage }} />
      </>
    );
  } else {
    body = (
      <>
        <Tabs role="group" aria-label="Kind">
          {kindTabs.map((tab) => (
            <Button key={tab.value} aria-pressed={state.kind === tab.value ? 'true' : 'false'} onClick={() => go({ kind: tab.value, page: 1 })}>
              {`${tab.label} ${formatCount(counts && counts[tab.count])}`}
            </Button>
          ))}
        </Tabs>
        <Trail aria-label="Folder">
          <Button quiet onClick={() => go({ folder: [], page: 1 })}>Whole project</Button>
          {state.folder.map((segment, index) => (
            <span key={`${index}-${segment}`}>
              /
              <Button quiet onClick={() => go({ folder: state.folder.slice(0, index + 1), page: 1 })}>{segment}</Button>
            </span>
          ))}
        </Trail>
        <DataTable columns={treeColumns} rows={folderRows(reply, state)} loading={tree.loading && !reply} error=""
          emptyTitle="Nothing here" emptyText="This folder has no items for the selected kind." label="files"
          onRowClick={(row) => {
            if (row.type === 'up') go({ folder: state.folder.slice(0, -1), page: 1 });
            else if (row.type === 'folder') go({ folder: [...state.folder, String(row.folder.name ?? '')], page: 1 });
            else open(row.file);
          }}
          paging={{
            page: state.page, pageSize: TREE_PAGE_SIZE, total: Number(reply && reply.fileTotal) || 0,
            totalPages: typeof (reply && reply.fileTotalPages) === 'number' ? reply.fileTotalPages : undefined,
            onPage: (page) => go({ page }),
          }} />
      </>
    );
  }

  return (
    <SectionCard title="AI guidance"
      caption={counts ? treeCaption(counts) : 'Safe notes and verified project facts that Tarnwick hands to the AI.'}
      actions={<Button onClick={() => navigate(projectPath(id, '/context/new'), { state: { from: here } })}>Add Guidance</Button>}>
      <ListToolbar searchLabel="Search everything" search={flat.search} onSearch={flat.setSearch} onRefresh={refresh} />
      {body}
    </SectionCard>
  );
}
