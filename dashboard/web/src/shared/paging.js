// The footer of a paged table: which rows are shown, how many pages there
// are, and whether "Next" leads anywhere.

export const LIST_PAGE_SIZE = 25;

// page and pageSize as given; total from the reply; totalPages from the reply
// when it has one; rowCount the rows on this page.
export function pagingFooter({ page = 1, pageSize = LIST_PAGE_SIZE, total = 0, totalPages, rowCount = 0, label = 'records' }) {
  const first = total === 0 ? 0 : (page - 1) * pageSize + 1;
  const last = Math.min(total, page * pageSize);
  const known = typeof totalPages === 'number' && Number.isFinite(totalPages);
  const pages = known ? Math.max(1, totalPages) : Math.max(1, Math.ceil(total / pageSize));
  return {
    first,
    last,
    pages,
    text: `${first}-${last} of ${total} ${label} · Page ${page} of ${pages}`,
    hasPrevious: page > 1,
    hasNext: known ? page < totalPages : rowCount >= pageSize,
  };
}

// The footer of an unpaged table.
export function countFooter(rowCount, label = 'records') {
  return `${rowCount} ${label}`;
}

// The query of a list page: the project, the page, its size and the search
// text, leaving out an empty search and a missing project.
export function listQuery({ projectId, page = 1, pageSize = LIST_PAGE_SIZE, search = '', ...extra }) {
  const query = { ...extra, page, pageSize };
  if (projectId) query.projectId = projectId;
  const text = String(search ?? '').trim();
  if (text) query.search = text;
  return query;
}
