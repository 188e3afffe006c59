// The table of the list pages: an error line above it, six placeholder rows
// while loading, an empty state without rows, cards instead of rows on the
// phone layout and on the tablet layout in portrait, and a footer with the
// row numbers and, with paging, the Previous and Next buttons. Rows open
// with onRowClick; `rowClickable(row)` may leave some of them inert.
import styled from 'styled-components';
import Button from '../kit/Button.jsx';
import { useCardRows } from '../kit/useExperience.js';
import { countFooter, pagingFooter } from './paging.js';

const PLACEHOLDER_ROWS = 6;

const Frame = styled.div`
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  background: var(--color-surface);
  overflow: hidden;
`;

const ErrorLine = styled.p`
  margin: 0 0 12px;
  color: var(--color-danger);
  font: var(--font-proTextMedium);
  font-size: 14px;
`;

const Table = styled.table`
  width: 100%;
  border-collapse: collapse;
  font: var(--font-proText);
  font-size: 14px;
  th {
    padding: 12px 16px;
    text-align: left;
    font: var(--font-proTextSemiBold);
    font-size: 12px;
    letter-spacing: 0.04em;
    text-transform: uppercase;
    color: var(--color-text-muted);
    border-bottom: 1px solid var(--color-border);
  }
  td {
    padding: 12px 16px;
    border-bottom: 1px solid var(--color-border);
    vertical-align: middle;
    overflow-wrap: anywhere;
  }
  tbody tr[data-clickable='true'] { cursor: pointer; }
  tbody tr[data-clickable='true']:hover { background: var(--color-surface-raised); }
`;

const Placeholder = styled.span`
  display: block;
  height: 12px;
  width: 70%;
  border-radius: 6px;
  background: var(--color-surface-raised);
`;

const Cards = styled.ul`
  list-style: none;
  margin: 0;
  padding: 0;
  li {
    padding: 14px 16px;
    border-bottom: 1px solid var(--color-border);
  }
  li[data-clickable='true'] { cursor: pointer; }
  h3 { margin: 0 0 8px; font: var(--font-proTextSemiBold); font-size: 15px; overflow-wrap: anywhere; }
  dl { display: grid; grid-template-columns: minmax(80px, auto) 1fr; gap: 4px 12px; margin: 0; font-size: 13px; }
  dt { color: var(--color-text-muted); }
  dd { margin: 0; overflow-wrap: anywhere; }
`;

const Empty = styled.div`
  padding: 40px 20px;
  text-align: center;
  h3 { margin: 0 0 6px; font: var(--font-semiBold); font-size: 16px; }
  p { margin: 0; color: var(--color-text-muted); font-size: 14px; }
`;

const Footer = styled.div`
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  justify-content: space-between;
  gap: 10px;
  padding: 12px 16px;
  color: var(--color-text-muted);
  font-size: 13px;
  div { display: flex; gap: 8px; }
`;

function cell(column, row, index) {
  if (column.render) return column.render(row, index);
  const value = row ? row[column.key] : undefined;
  return value === null || value === undefined ? '' : String(value);
}

function rowKeyOf(row, index, rowKey) {
  if (typeof rowKey === 'function') return rowKey(row, index);
  return (row && (row.id || row.recordId)) || index;
}

function activate(onRowClick, row, rowClickable) {
  if (!onRowClick || (rowClickable && !rowClickable(row))) return {};
  return {
    'data-clickable': 'true',
    tabIndex: 0,
    onClick: () => onRowClick(row),
    onKeyDown: (event) => {
      if (event.key === 'Enter') onRowClick(row);
    },
  };
}

export default function DataTable({
  columns,
  rows,
  loading = false,
  error = '',
  emptyTitle = 'Nothing here yet',
  emptyText = 'Records will appear as soon as the local runtime syncs them.',
  onRowClick,
  rowClickable,
  rowKey,
  label = 'records',
  paging,
}) {
  const asCards = useCardRows();
  const list = Array.isArray(rows) ? rows : [];
  let body;
  if (loading) {
    const placeholders = Array.from({ length: PLACEHOLDER_ROWS }, (_, index) => index);
    body = (
      <Table aria-busy="true">
        <tbody>
          {placeholders.map((index) => (
            <tr key={index} data-placeholder="true">
              {columns.map((column) => <td key={column.key}><Placeholder /></td>)}
            </tr>
          ))}
        </tbody>
      </Table>
    );
  } else if (list.length === 0) {
    body = <Empty><h3>{emptyTitle}</h3><p>{emptyText}</p></Empty>;
  } else if (asCards) {
    const [titleColumn, ...others] = columns;
    body = (
      <Cards>
        {list.map((row, index) => (
          <li key={rowKeyOf(row, index, rowKey)} {...activate(onRowClick, row, rowClickable)}>
            <h3>{cell(titleColumn, row, index)}</h3>
            <dl>
              {others.map((column) => [
                <dt key={`${column.key}-label`}>{column.label}</dt>,
                <dd key={`${column.key}-value`}>{cell(column, row, index)}</dd>,
              ])}
            </dl>
          </li>
        ))}
      </Cards>
    );
  } else {
    body = (
      <Table>
        <thead>
          <tr>{columns.map((column) => <th key={column.key} style={column.width ? { width: column.width } : undefined}>{column.label}</th>)}</tr>
        </thead>
        <tbody>
          {list.map((row, index) => (
            <tr key={rowKeyOf(row, index, rowKey)} {...activate(onRowClick, row, rowClickable)}>
              {columns.map((column) => <td key={column.key}>{cell(column, row, index)}</td>)}
            </tr>
          ))}
        </tbody>
      </Table>
    );
  }

  let footer = null;
  if (paging) {
    const info = pagingFooter({ ...paging, rowCount: list.length, label });
    footer = (
      <Footer>
        <span>{info.text}</span>
        <div>
          <Button disabled={!info.hasPrevious || loading} onClick={() => paging.onPage(paging.page - 1)}>Previous</Button>
          <Button disabled={!info.hasNext || loading} onClick={() => paging.onPage(paging.page + 1)}>Next</Button>
        </div>
      </Footer>
    );
  } else if (!loading) {
    footer = <Footer><span>{countFooter(list.length, label)}</span></Footer>;
  }

  // A failed load with nothing to show is that failure, not an empty list.
  if (error && !loading && list.length === 0) {
    return <div><ErrorLine role="alert">{error}</ErrorLine></div>;
  }

  return (
    <div>
      {error ? <ErrorLine role="alert">{error}</ErrorLine> : null}
      <Frame>
        {body}
        {footer}
      </Frame>
    </div>
  );
}
