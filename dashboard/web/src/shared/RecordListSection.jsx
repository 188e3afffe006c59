// A project list page in one section: the list pattern (search, refresh,
// 25 rows a page) over one list route, rows opening their record, and an
// optional button for a new one.
//   entry: the list route's catalogue name; rowPath(row): where a row leads;
//   action: {label, path} of the new-record button.
import { useNavigate } from 'react-router-dom';
import Button from '../kit/Button.jsx';
import DataTable from './DataTable.jsx';
import ListToolbar from './ListToolbar.jsx';
import SectionCard from './SectionCard.jsx';
import { useRecordList } from './useRecordList.js';

export default function RecordListSection({
  entry, projectId, title, caption, searchLabel, columns, emptyTitle, emptyText, label, rowPath, action,
}) {
  const navigate = useNavigate();
  const list = useRecordList(entry, projectId);
  return (
    <SectionCard title={title} caption={caption}
      actions={action ? <Button onClick={() => navigate(action.path)}>{action.label}</Button> : null}>
      <ListToolbar searchLabel={searchLabel} search={list.search} onSearch={list.setSearch} onRefresh={list.reload} />
      <DataTable columns={columns} rows={list.items} loading={list.loading} error={list.error}
        emptyTitle={emptyTitle} emptyText={emptyText} label={label} onRowClick={(row) => navigate(rowPath(row))}
        paging={{ page: list.page, pageSize: list.pageSize, total: list.total, totalPages: list.totalPages, onPage: list.setPage }} />
    </SectionCard>
  );
}
