// The search box and refresh button above a record list.
import styled from 'styled-components';
import Button from '../kit/Button.jsx';
import Icon from '../kit/Icon.jsx';
import SearchInput from '../kit/SearchInput.jsx';

const Bar = styled.div`
  display: flex;
  gap: 10px;
  align-items: center;
  margin: 0 0 14px;
  > :first-child { flex: 1; }
`;

export default function ListToolbar({ searchLabel = 'Search', search, onSearch, onRefresh, children }) {
  return (
    <Bar>
      <SearchInput label={searchLabel} value={search} onChange={onSearch} />
      {children}
      <Button aria-label="Refresh" title="Refresh" onClick={onRefresh}><Icon name="refresh" size={16} /></Button>
    </Bar>
  );
}
