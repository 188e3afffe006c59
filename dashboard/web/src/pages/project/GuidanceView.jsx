// What one context item tells the AI: a developer note's text, a scanner
// entry's facts and names, another JSON object's members, or the raw text.
// Every value is shown as text.
import styled from 'styled-components';
import { guidanceModel } from './guidance.js';

const Box = styled.section`
  margin: 18px 0 0;
  h3 { margin: 0 0 4px; font: var(--font-semiBold); font-size: 16px; }
  > p { margin: 0 0 12px; color: var(--color-text-muted); font-size: 13px; }
  pre {
    margin: 0;
    padding: 12px 14px;
    border-radius: var(--radius-control);
    background: var(--color-surface-raised);
    font: var(--font-proText);
    font-size: 14px;
    white-space: pre-wrap;
    overflow-wrap: anywhere;
  }
  dl { display: grid; grid-template-columns: minmax(120px, auto) 1fr; gap: 6px 14px; margin: 0 0 14px; font-size: 14px; }
  dt { color: var(--color-text-muted); }
  dd { margin: 0; overflow-wrap: anywhere; }
  h4 { margin: 12px 0 6px; font: var(--font-proTextSemiBold); font-size: 14px; }
  ul { margin: 0; padding-left: 18px; font-size: 13px; }
  li { overflow-wrap: anywhere; }
`;

export default function GuidanceView({ item }) {
  const model = guidanceModel(item);
  return (
    <Box aria-label={model.title}>
      <h3>{model.title}</h3>
      {model.caption ? <p>{model.caption}</p> : null}
      {model.text !== undefined ? <pre>{model.text}</pre> : null}
      {model.rows && model.rows.length > 0 ? (
        <dl>
          {model.rows.map((row, index) => [<dt key={`l${index}`}>{row.label}</dt>, <dd key={`v${index}`}>{row.value}</dd>])}
        </dl>
      ) : null}
      {(model.lists || []).map((list) => (
        <div key={list.title}>
          <h4>{list.title}</h4>
          <ul>
            {list.shown.map((entry, index) => <li key={index}>{entry}</li>)}
            {list.more ? <li>{list.more}</li> : null}
          </ul>
        </div>
      ))}
    </Box>
  );
}
