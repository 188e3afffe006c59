// The memory map's drawing, without the DOM: nodes from memory rows, their
// colours, and where each node, sector label and line goes in a drawing of
// 760 by 660 units around the brain at (380, 336).
import {
  firstText, isPresent, mapStanding, memoryText, numberOf, standingLabelOf, standingOf, typeLabel,
} from './memoryRows.js';

export const MAP_WIDTH = 760;
export const MAP_HEIGHT = 660;
export const MAP_CENTRE = Object.freeze({ x: 380, y: 336 });
export const GUIDE_RADII = Object.freeze([150, 212, 274]);
export const CORE_RADIUS = 58;
export const CORE_RING_RADIUS = 72;

const FIRST_RING = 150;
const RING_STEP = 62;
// Arc length, in drawing units, that one node takes on a ring.
const NODE_SPACING = 56;
const LABEL_CUT = 93;
const LABEL_LIMIT = 96;
const MIN_STRENGTH = 0.05;
const SECTOR_MARGIN = 0.16;
const RING_TURN = 0.04;
const LABEL_GAP = 34;

export const TYPE_COLOURS = Object.freeze(['#0a84ff', '#bf5af2', '#30d158', '#ff9f0a', '#64d2ff', '#ff375f', '#6e6cff', '#ff6a3d']);
export const OTHER_TYPE = Object.freeze({ type: 'other', label: 'Other', colour: '#8e8e93' });

export const STANDING_COLOURS = Object.freeze({ stable: '#ffd60a', active: '#30d158', candidate: '#8e8e93' });

// A strength kept between 0.05 and 1; 0.05 when it cannot be read (it then
// reads as 0).
export function nodeStrength(value) {
  return Math.min(1, Math.max(MIN_STRENGTH, numberOf(value)));
}

export function nodeRadius(strength) {
  return 9 + 13 * strength;
}

// The memory's text cut to 93 characters and "..." when longer than 96,
// else the type label.
export function nodeLabel(row, type) {
  const text = memoryText(row);
  if (!text) return typeLabel(type);
  return text.length > LABEL_LIMIT ? `${text.slice(0, LABEL_CUT)}...` : text;
}

export function nodeId(row) {
  return firstText(row, ['pathwayId', 'memoryId', 'sessionKeyHash']);
}

// The legend of the types: the first eight sorted types take a colour each,
// any further types share "Other".
export function typePalette(types) {
  const sorted = [...new Set(types)].sort();
  const palette = new Map();
  sorted.forEach((type, index) => {
    palette.set(type, index < TYPE_COLOURS.length
      ? { type, label: typeLabel(type), colour: TYPE_COLOURS[index] }
      : OTHER_TYPE);
  });
  return palette;
}

// The map's nodes, one per row, in row order.
export function mapNodes(rows) {
  const list = Array.isArray(rows) ? rows.filter((row) => row && typeof row === 'object') : [];
  const typeOf = (row) => (isPresent(row.memoryType) ? String(row.memoryType) : 'memory');
  const palette = typePalette(list.map(typeOf));
  const seen = new Map();
  return list.map((row, index) => {
    const rawType = typeOf(row);
    const kind = palette.get(rawType);
    const standing = mapStanding(standingOf(row));
    // Ids name the nodes in the drawing, so a repeated one gets a suffix.
    const base = nodeId(row) || `row-${index}`;
    const repeats = seen.get(base) || 0;
    seen.set(base, repeats + 1);
    return {
      id: repeats ? `${base}#${repeats}` : base,
      index,
      row,
      label: nodeLabel(row, rawType),
      memoryType: rawType,
      type: kind.type,
      typeLabel: kind.label,
      colour: kind.colour,
      strength: nodeStrength(row.strength),
      standing,
      standingLabel: standingLabelOf(standing),
      supportCount: numberOf(row.supportCount),
      actedOnCount: numberOf(row.actedOnCount),
    };
  });
}

// Sector angles: each group max(2π/18, its share × 2π), then all scaled to
// sum to 2π.
export function sectorAngles(sizes) {
  const total = sizes.reduce((sum, size) => sum + size, 0);
  if (total === 0) return [];
  const raw = sizes.map((size) => Math.max((2 * Math.PI) / 18, (size / total) * 2 * Math.PI));
  const scale = (2 * Math.PI) / raw.reduce((sum, angle) => sum + angle, 0);
  return raw.map((angle) => angle * scale);
}

export function ringRadius(ring) {
  return FIRST_RING + RING_STEP * ring;
}

// How many nodes a ring of this radius holds over the usable angle.
export function ringCapacity(usableAngle, radius) {
  return Math.max(1, Math.floor((usableAngle * radius) / NODE_SPACING));
}

// Angles of `count` nodes spread evenly over [start, start + usable]; one
// node sits in the middle. Every second ring is turned by 4 % of the usable
// angle.
export function ringAngles(start, usable, count, ring) {
  const turn = ring % 2 === 1 ? RING_TURN * usable : 0;
  if (count === 1) return [start + usable / 2 + turn];
  return Array.from({ length: count }, (_, index) => start + (usable * index) / (count - 1) + turn);
}

function pointAt(angle, radius) {
  return { x: MAP_CENTRE.x + radius * Math.cos(angle), y: MAP_CENTRE.y + radius * Math.sin(angle) };
}

function labelAnchor(angle) {
  const cos = Math.cos(angle);
  if (cos > 0.2) return 'start';
  if (cos < -0.2) return 'end';
  return 'middle';
}

// Where everything goes. Groups of one type, largest first (ties by type),
// take sectors clockwise from the top; inside a sector the strongest nodes
// sit on the inner rings.
export function layoutMap(nodes) {
  const groups = new Map();
  for (const node of nodes) {
    if (!groups.has(node.type)) groups.set(node.type, []);
    groups.get(node.type).push(node);
  }
  const ordered = [...groups.entries()]
    .map(([type, members]) => ({ type, members }))
    .sort((a, b) => b.members.length - a.members.length || (a.type < b.type ? -1 : a.type > b.type ? 1 : 0));
  const angles = sectorAngles(ordered.map((group) => group.members.length));

  const placed = [];
  const sectors = [];
  let start = -Math.PI / 2;
  ordered.forEach((group, index) => {
    const angle = angles[index];
    const margin = Math.min(SECTOR_MARGIN * angle, SECTOR_MARGIN);
    const usable = angle - 2 * margin;
    const members = [...group.members].sort((a, b) => b.strength - a.strength);
    let ring = 0;
    let taken = 0;
    while (taken < members.length) {
      const radius = ringRadius(ring);
      const onRing = members.slice(taken, taken + ringCapacity(usable, radius));
      ringAngles(start + margin, usable, onRing.length, ring).forEach((nodeAngle, position) => {
        const node = onRing[position];
        placed.push({ ...node, angle: nodeAngle, ring, ringRadius: radius, ...pointAt(nodeAngle, radius), radius: nodeRadius(node.strength) });
      });
      taken += onRing.length;
      ring += 1;
    }
    const middle = start + angle / 2;
    const first = group.members[0];
    sectors.push({
      type: group.type,
      colour: first.colour,
      label: `${first.typeLabel} · ${group.members.length}`,
      start,
      angle,
      middle,
      anchor: labelAnchor(middle),
      ...pointAt(middle, ringRadius(ring - 1) + LABEL_GAP),
    });
    start += angle;
  });

  // Drawn in the rows' order.
  placed.sort((a, b) => a.index - b.index);
  return { nodes: placed, sectors };
}

// The curved line from the brain to a node: a quadratic curve whose control
// point lies 55 % of the way out, 14 units higher.
export function linkPath(node) {
  const cx = MAP_CENTRE.x + (node.x - MAP_CENTRE.x) * 0.55;
  const cy = MAP_CENTRE.y + (node.y - MAP_CENTRE.y) * 0.55 - 14;
  const round = (value) => Math.round(value * 100) / 100;
  return `M ${MAP_CENTRE.x} ${MAP_CENTRE.y} Q ${round(cx)} ${round(cy)} ${round(node.x)} ${round(node.y)}`;
}

// What the brain in the middle shows: the person's understanding when above
// 0 (at most 100), else how many memories there are.
export function coreFigure(understanding, total) {
  const percent = Math.min(100, Math.round(numberOf(understanding)));
  if (percent > 0) return { value: `${percent}%`, caption: 'understood' };
  return { value: String(Math.round(numberOf(total))), caption: 'memories' };
}
