// A guardrail outcome as a small pill in the colour of its tone.
import { outcomeTone, toneColours } from './format.js';
import Pill from './Pill.jsx';

export default function DecisionPill({ text = 'receipt' }) {
  const shown = text === null || text === undefined || text === '' ? 'receipt' : String(text);
  return <Pill colour={toneColours[outcomeTone(shown)]} data-tone={outcomeTone(shown)}>{shown}</Pill>;
}
