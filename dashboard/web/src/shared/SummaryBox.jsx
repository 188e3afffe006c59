// "The short version": a title over a list of sentences, each a list of
// pieces (pieces.js) rendered as text nodes, the bold ones in semibold.
// While loading it says so instead.
import { Fragment } from 'react';
import styled from 'styled-components';
import { splitMarked } from './pieces.js';

export const SUMMARY_TITLE = 'The short version';
export const SUMMARY_LOADING = 'Adding up the latest numbers...';

const Box = styled.section`
  padding: 20px 22px;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  background:
    linear-gradient(var(--color-surface), var(--color-surface)) padding-box,
    linear-gradient(120deg, rgba(214, 64, 175, 0.5), rgba(124, 92, 255, 0.5), rgba(64, 180, 255, 0.5)) border-box;
  border-color: transparent;
  h2 { margin: 0 0 10px; font: var(--font-semiBold); font-size: 17px; }
  ul { margin: 0; padding: 0; list-style: none; display: grid; gap: 8px; }
  li, p { margin: 0; font: var(--font-proText); font-size: 15px; line-height: 1.5; overflow-wrap: anywhere; }
  p { color: var(--color-text-muted); }
  strong { font: var(--font-semiBold); font-size: inherit; }
`;

function Sentence({ pieces }) {
  const list = typeof pieces === 'string' ? splitMarked(pieces) : pieces;
  // The pieces never change order, so their places serve as keys.
  return list.map((piece, index) => (piece.bold
    ? <strong key={index}>{piece.text}</strong>
    : <Fragment key={index}>{piece.text}</Fragment>));
}

// sentences: piece lists (or fixed texts with "**" pairs).
export default function SummaryBox({ title = SUMMARY_TITLE, sentences = [], loading = false }) {
  return (
    <Box aria-label={title} data-summary="">
      <h2>{title}</h2>
      {loading ? <p role="status">{SUMMARY_LOADING}</p> : (
        <ul>
          {sentences.map((pieces, index) => <li key={index}><Sentence pieces={pieces} /></li>)}
        </ul>
      )}
    </Box>
  );
}
