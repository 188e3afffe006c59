// The geometry of the outcome rings: a breakdown of actions grouped by
// their outcome label, the five largest groups drawn as concentric arcs in
// a 210 × 210 drawing.
import { outcomeLabel, outcomeTone } from './format.js';
import { numberOrZero } from './plural.js';

export const RING_VIEW = 210;
export const RING_CENTRE = 105;
export const RING_MAX_GROUPS = 5;
export const RING_OUTER_RADIUS = 90;
export const RING_INNER_RADIUS = 48;
export const RING_STAGGER_MS = 140;
const SINGLE_STROKE = 16;
const STROKE_SHARE_OF_STEP = 0.62;
const MIN_STROKE = 8;
const MAX_STROKE = 16;
const MIN_ARC = 0.1;

// The gradient pair of each tone.
export const RING_GRADIENTS = Object.freeze({
  allow: ['#64d2ff', '#0a84ff'],
  deny: ['#ff2d55', '#ff6a3d'],
  ask: ['#bf5af2', '#6e6cff'],
  warn: ['#ff6a3d', '#ff2d55'],
  restore: ['#ff5fa2', '#ff6a3d'],
  receipt: ['#64d2ff', '#5e5ce6'],
  context: ['#6e6cff', '#0a84ff'],
});

// [{label, tone, count}], summed by outcome label, largest first (ties keep
// the order in which their labels first appeared). A group's tone is that
// of the first action that named it.
export function groupOutcomes(breakdown) {
  const groups = new Map();
  for (const entry of Array.isArray(breakdown) ? breakdown : []) {
    if (!entry || typeof entry !== 'object') continue;
    const label = outcomeLabel(entry.action);
    const count = Math.max(0, numberOrZero(entry.count));
    const group = groups.get(label);
    if (group) group.count += count;
    else groups.set(label, { label, tone: outcomeTone(entry.action), count });
  }
  return [...groups.values()].sort((a, b) => b.count - a.count);
}

// What to draw: the sum over every group, and one ring per drawn group
// with its radius, stroke width, circumference, arc length, gradient,
// delay and rounded percentage. No rings when the sum is 0.
export function ringLayout(breakdown) {
  const groups = groupOutcomes(breakdown);
  const sum = groups.reduce((total, group) => total + group.count, 0);
  if (sum <= 0) return { sum: 0, rings: [] };
  const drawn = groups.slice(0, RING_MAX_GROUPS);
  const step = drawn.length > 1 ? (RING_OUTER_RADIUS - RING_INNER_RADIUS) / (drawn.length - 1) : 0;
  const stroke = drawn.length === 1
    ? SINGLE_STROKE
    : Math.min(MAX_STROKE, Math.max(MIN_STROKE, STROKE_SHARE_OF_STEP * step));
  const rings = drawn.map((group, index) => {
    const radius = RING_OUTER_RADIUS - index * step;
    const circumference = 2 * Math.PI * radius;
    const share = group.count / sum;
    return {
      ...group,
      radius,
      stroke,
      circumference,
      length: Math.max(MIN_ARC, share * circumference - stroke / 2),
      gradient: RING_GRADIENTS[group.tone] || RING_GRADIENTS.receipt,
      delayMs: index * RING_STAGGER_MS,
      percent: Math.round(share * 100),
    };
  });
  return { sum, rings };
}
