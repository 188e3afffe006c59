// The list pattern of the project pages: 25 rows a page, a search box whose
// text reaches the list after 300 ms of quiet, page 1 again on a new search,
// and the list operation asked for projectId, page, pageSize and search.
import { useCallback, useState } from 'react';
import { signedInRequest } from '../api/session.js';
import { LIST_PAGE_SIZE, listQuery } from './paging.js';
import { useDebounced } from './useDebounced.js';
import { useLoad } from './useLoad.js';

// `enabled` false leaves the list unloaded (a page that shows it only at
// times); it may also be a function of the settled search text.
export function useRecordList(entry, projectId, extraQuery = {}, { enabled = true } = {}) {
  const [search, setSearch] = useState('');
  const settledSearch = useDebounced(search);
  // The page belongs to the search it was chosen under, so a new search
  // starts on page 1 without a second load.
  const [paging, setPaging] = useState({ page: 1, search: '' });
  const page = paging.search === settledSearch ? paging.page : 1;
  const extraKey = JSON.stringify(extraQuery);
  const active = typeof enabled === 'function' ? Boolean(enabled(settledSearch)) : enabled;
  const load = useLoad(
    () => (active
      ? signedInRequest(entry, { method: 'GET', query: listQuery({ ...extraQuery, projectId, page, pageSize: LIST_PAGE_SIZE, search: settledSearch }) })
      : null),
    [entry, projectId, page, settledSearch, extraKey, active],
  );
  const setPage = useCallback((next) => setPaging({ page: next, search: settledSearch }), [settledSearch]);
  const reply = load.data && typeof load.data === 'object' ? load.data : {};
  return {
    settledSearch,
    search,
    setSearch,
    page,
    setPage,
    pageSize: LIST_PAGE_SIZE,
    items: Array.isArray(reply.items) ? reply.items : [],
    total: typeof reply.total === 'number' ? reply.total : 0,
    totalPages: typeof reply.totalPages === 'number' ? reply.totalPages : undefined,
    loading: load.loading,
    error: load.error,
    reload: load.reload,
  };
}
