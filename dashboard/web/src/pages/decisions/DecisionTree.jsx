// A rule's decision tree as nested boxes: each check with its "yes" and
// "no" column, ending in outcome boxes coloured by action.
import styled from 'styled-components';
import { pillTextColour } from '../../shared/colour.js';

const CheckBox = styled.div`
  padding: 12px;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-control);
  background: var(--color-surface-raised);
  min-width: 0;
  > header { margin: 0 0 10px; }
  > header small { display: block; color: var(--color-text-muted); font-size: 11px; text-transform: uppercase; letter-spacing: 0.05em; }
  > header strong { font: var(--font-proTextSemiBold); font-size: 14px; overflow-wrap: anywhere; }
`;

const Columns = styled.div`
  display: grid;
  grid-template-columns: repeat(2, minmax(0, 1fr));
  gap: 10px;
  > div > p { margin: 0 0 6px; font: var(--font-proTextMedium); font-size: 12px; color: var(--color-text-muted); }
`;

const OutcomeBox = styled.div`
  padding: 10px 12px;
  border-radius: var(--radius-control);
  border: 1px solid color-mix(in srgb, var(--outcome-colour) 50%, transparent);
  background: color-mix(in srgb, var(--outcome-colour) 12%, transparent);
  strong { display: block; color: var(--outcome-text); font: var(--font-proTextSemiBold); font-size: 13px; }
  p { margin: 4px 0 0; font-size: 13px; overflow-wrap: anywhere; }
`;

function Side({ node }) {
  if (node.type === 'check') return <TreeNode node={node} />;
  return (
    <OutcomeBox data-outcome={node.action || 'none'} style={{ '--outcome-colour': node.colour, '--outcome-text': pillTextColour(node.colour) }}>
      <strong>{node.label}</strong>
      {node.message ? <p>{node.message}</p> : null}
    </OutcomeBox>
  );
}

export default function TreeNode({ node }) {
  return (
    <CheckBox data-tree-check={node.label}>
      <header>
        <small>Check</small>
        <strong>{node.label}</strong>
      </header>
      <Columns>
        <div>
          <p>Yes — it matches</p>
          <Side node={node.yes} />
        </div>
        <div>
          <p>No — it does not match</p>
          <Side node={node.no} />
        </div>
      </Columns>
    </CheckBox>
  );
}
