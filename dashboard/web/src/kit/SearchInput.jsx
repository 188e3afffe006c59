// A search box with its icon; `label` is its accessible name and placeholder.
import styled from 'styled-components';
import Icon from './Icon.jsx';

const Box = styled.label`
  display: flex;
  align-items: center;
  gap: 8px;
  min-width: 0;
  height: 38px;
  padding: 0 12px;
  border-radius: var(--radius-control);
  border: 1px solid var(--color-border);
  background: var(--color-surface);
  color: var(--color-text-muted);
  input {
    flex: 1;
    min-width: 0;
    border: 0;
    outline: none;
    background: transparent;
    color: var(--color-base-text-color);
    font: var(--font-proText);
    font-size: 14px;
  }
  &:focus-within { border-color: var(--color-accent); }
`;

export default function SearchInput({ label, value, onChange, ...props }) {
  return (
    <Box>
      <Icon name="search" size={16} />
      <input type="search" aria-label={label} placeholder={label} value={value}
        onChange={(event) => onChange(event.target.value)} {...props} />
    </Box>
  );
}
