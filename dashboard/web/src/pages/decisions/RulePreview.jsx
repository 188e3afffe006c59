// The editor's live preview of the rule being built.
import styled from 'styled-components';
import { actionColour } from '../../shared/ruleCatalogue.js';
import { editorPreview } from './ruleWords.js';

// Drawn as the preview panel by the WithPreview layout around it.
const Panel = styled.aside`
  h3 { margin: 0 0 12px; font: var(--font-semiBold); font-size: 16px; overflow-wrap: anywhere; }
  dl { margin: 0 0 12px; }
  dt { color: var(--color-text-muted); font-size: 12px; }
  dd { margin: 2px 0 8px; overflow-wrap: anywhere; }
  ol { margin: 0; padding: 0; list-style: none; display: grid; gap: 10px; }
  li > strong { display: block; margin: 0 0 4px; font: var(--font-proTextSemiBold); }
`;

const Outcome = styled.span`
  display: inline-block;
  margin: 2px 6px 2px 0;
  padding: 2px 8px;
  border-radius: 999px;
  border: 1px solid color-mix(in srgb, var(--outcome-colour) 50%, transparent);
  color: var(--outcome-colour);
  font-size: 12px;
  overflow-wrap: anywhere;
`;

function OutcomePill({ prefix, outcome }) {
  const colour = outcome.action ? actionColour(outcome.action) : '#8e8e93';
  return (
    <Outcome style={{ '--outcome-colour': colour }}>
      {prefix}{outcome.text}{outcome.message ? ` \u2014 ${outcome.message}` : ''}
    </Outcome>
  );
}

export default function RulePreview({ editor }) {
  const preview = editorPreview(editor);
  return (
    <Panel aria-label="Preview">
      <h3>{preview.name}</h3>
      <dl>
        <dt>When AI tries to</dt>
        <dd>{preview.trigger}</dd>
        <dt>Files covered</dt>
        <dd>{preview.files}</dd>
      </dl>
      <ol>
        {preview.checks.map((item) => (
          <li key={item.id}>
            <strong>{item.title} · {item.label}</strong>
            <OutcomePill prefix="Yes: " outcome={item.yes} />
            <OutcomePill prefix={item.noPrefix} outcome={item.no} />
          </li>
        ))}
      </ol>
    </Panel>
  );
}
