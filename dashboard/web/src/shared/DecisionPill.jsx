// A guardrail outcome as a small pill in the colour of its tone.
import styled from 'styled-components';
import { outcomeTone, toneColours } from './format.js';

const Pill = styled.span`
  display: inline-flex;
  align-items: center;
  max-width: 100%;
  padding: 2px 10px;
  border-radius: 999px;
  border: 1px solid color-mix(in srgb, var(--pill-colour) 45%, transparent);
  background: color-mix(in srgb, var(--pill-colour) 14%, transparent);
  color: var(--pill-colour);
  font: var(--font-proTextMedium);
  font-size: 12px;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
`;

export default function DecisionPill({ text = 'receipt' }) {
  const shown = text === null || text === undefined || text === '' ? 'receipt' : String(text);
  return <Pill style={{ '--pill-colour': toneColours[outcomeTone(shown)] }} data-tone={outcomeTone(shown)}>{shown}</Pill>;
}
