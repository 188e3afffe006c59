// The rows of a settings list: a text and a button at the right of each.
import styled from 'styled-components';

const List = styled.ul`
  display: grid;
  margin: 0;
  padding: 0;
  list-style: none;
  border: 1px solid var(--color-border);
  border-radius: 14px;
  overflow: hidden;
  li {
    display: flex;
    align-items: center;
    gap: 12px;
    padding: 10px 14px;
    border-bottom: 1px solid var(--color-border);
  }
  li:last-child { border-bottom: 0; }
  li > span { flex: 1; min-width: 0; font: var(--font-proText); font-size: 14px; overflow-wrap: anywhere; }
  li > span small { display: block; color: var(--color-text-muted); font-size: 12px; }
`;

const Empty = styled.p`
  margin: 0;
  color: var(--color-text-muted);
  font: var(--font-proText);
  font-size: 14px;
`;

// rows: [{key, text, detail?, action}] (action: a button element).
export default function SettingsRows({ rows, label, empty }) {
  if (rows.length === 0) return empty ? <Empty>{empty}</Empty> : null;
  return (
    <List aria-label={label}>
      {rows.map((row) => (
        <li key={row.key}>
          <span>{row.text}{row.detail ? <small>{row.detail}</small> : null}</span>
          {row.action}
        </li>
      ))}
    </List>
  );
}
