// Outcome rings: a breakdown ({action, count} entries) grouped by outcome
// label and drawn as up to five concentric arcs over grey tracks, each in
// its tone's gradient, drawing itself in 140 ms after the ring outside it.
// The centre shows the sum and `totalLabel`; a legend lists each drawn
// group with its rounded share. Nothing is drawn when the sum is 0.
import { useId } from 'react';
import styled, { keyframes } from 'styled-components';
import { formatCount } from './format.js';
import { RING_CENTRE, RING_VIEW, ringLayout } from './outcomeRings.js';

const drawIn = keyframes`
  from { stroke-dashoffset: var(--ring-length); }
  to { stroke-dashoffset: 0; }
`;

const Figure = styled.figure`
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  gap: 18px 28px;
  margin: 0;
  svg { width: 264px; max-width: 100%; height: auto; flex: none; }
  .ring-arc {
    animation: ${drawIn} 700ms cubic-bezier(0.22, 1, 0.36, 1) both;
  }
  @media (prefers-reduced-motion: reduce) { .ring-arc { animation: none; } }
  .ring-sum { font: var(--font-bold); font-size: 30px; fill: var(--color-base-text-color); }
  .ring-label { font: var(--font-proText); font-size: 12px; fill: var(--color-text-muted); }
`;

const Legend = styled.ul`
  display: grid;
  gap: 8px;
  margin: 0;
  padding: 0;
  list-style: none;
  li { display: flex; align-items: center; gap: 8px; font: var(--font-proTextMedium); font-size: 14px; }
  i { width: 10px; height: 10px; border-radius: 50%; flex: none; background: var(--ring-swatch); }
`;

export default function OutcomeRings({ breakdown, totalLabel }) {
  const { sum, rings } = ringLayout(breakdown);
  // Gradient ids must be unique in the document and plain in url(#…).
  const prefix = `rings${useId().replace(/[^A-Za-z0-9]/g, '')}`;
  if (rings.length === 0) return null;
  return (
    <Figure data-outcome-rings="">
      <svg viewBox={`0 0 ${RING_VIEW} ${RING_VIEW}`} role="img" aria-label={`${formatCount(sum)} ${totalLabel}`}>
        <defs>
          {rings.map((ring, index) => (
            <linearGradient key={ring.label} id={`${prefix}-${index}`} x1="0" y1="0" x2="1" y2="1">
              <stop offset="0%" stopColor={ring.gradient[0]} />
              <stop offset="100%" stopColor={ring.gradient[1]} />
            </linearGradient>
          ))}
        </defs>
        {rings.map((ring, index) => (
          <g key={ring.label} data-ring={ring.label}>
            <circle cx={RING_CENTRE} cy={RING_CENTRE} r={ring.radius} fill="none"
              stroke="rgba(255, 255, 255, 0.08)" strokeWidth={ring.stroke} />
            <circle className="ring-arc" cx={RING_CENTRE} cy={RING_CENTRE} r={ring.radius} fill="none"
              stroke={`url(#${prefix}-${index})`} strokeWidth={ring.stroke} strokeLinecap="round"
              strokeDasharray={`${ring.length} ${ring.circumference}`}
              transform={`rotate(-90 ${RING_CENTRE} ${RING_CENTRE})`}
              style={{ '--ring-length': ring.length, animationDelay: `${ring.delayMs}ms` }} />
          </g>
        ))}
        <text className="ring-sum" x={RING_CENTRE} y={RING_CENTRE + 4} textAnchor="middle">{formatCount(sum)}</text>
        <text className="ring-label" x={RING_CENTRE} y={RING_CENTRE + 24} textAnchor="middle">{totalLabel}</text>
      </svg>
      <Legend aria-label="Outcomes">
        {rings.map((ring) => (
          <li key={ring.label}>
            <i style={{ '--ring-swatch': ring.gradient[0] }} aria-hidden="true" />
            <span>{`${ring.label} ${ring.percent}%`}</span>
          </li>
        ))}
      </Legend>
    </Figure>
  );
}
