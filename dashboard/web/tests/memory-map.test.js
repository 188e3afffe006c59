import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  MAP_CENTRE, OTHER_TYPE, TYPE_COLOURS, coreFigure, layoutMap, linkPath, mapNodes, nodeRadius, ringAngles,
  ringCapacity, sectorAngles,
} from '../src/pages/memory/mapModel.js';
import {
  brainOf, brainsQuery, clampPage, listPageQuery, mapQuery, mapRows, mapSummary, rowsOfUser, standingCounts,
} from '../src/pages/memory/mapPage.js';
import {
  INITIAL_VIEW, MAX_ZOOM, MIN_ZOOM, isClick, moveGesture, startGesture, viewPoint, wheelZoom, zoomIn, zoomOut,
} from '../src/pages/memory/mapView.js';

const close = (actual, expected, message) => assert.ok(Math.abs(actual - expected) < 1e-9, `${message}: ${actual} ≠ ${expected}`);
const rows = (count, type, extra = {}) => Array.from({ length: count }, (_, index) => ({ memoryType: type, sessionKeyHash: `${type}-${index}`, ...extra }));

test('9 and 1 rows of two types: the small type gets 2π/18 before the angles are scaled to 2π', () => {
  const [big, small] = sectorAngles([9, 1]);
  close(big + small, 2 * Math.PI, 'sum');
  // Before scaling: 9/10·2π and max(2π/18, 2π/10) = 2π/10; scale 1, so the share decides here.
  close(small, (2 * Math.PI) / 10, 'small share');
  const [many, tiny] = sectorAngles([99, 1]);
  const scale = (2 * Math.PI) / ((99 / 100) * 2 * Math.PI + (2 * Math.PI) / 18);
  close(tiny, ((2 * Math.PI) / 18) * scale, 'the floor of 2π/18, scaled');
  close(many + tiny, 2 * Math.PI, 'sum');

  const { nodes, sectors } = layoutMap(mapNodes([...rows(9, 'memoryFacts'), ...rows(1, 'memorySummary')]));
  assert.equal(nodes.length, 10);
  assert.deepEqual(sectors.map((sector) => sector.label), ['MemoryFacts · 9', 'MemorySummary · 1']);
  close(sectors[0].start, -Math.PI / 2, 'the largest sector starts at the top');
  close(sectors[1].start, sectors[0].start + sectors[0].angle, 'sectors follow clockwise');
  const lone = nodes.find((node) => node.memoryType === 'memorySummary');
  close(lone.angle, sectors[1].middle, 'one node sits in the middle of its sector');
});

test('rings hold max(1, floor(usable × radius / 56)) nodes; every second ring is turned by 4 %', () => {
  assert.equal(ringCapacity(1, 150), 2);
  assert.equal(ringCapacity(1, 212), 3);
  assert.equal(ringCapacity(0.1, 150), 1);
  const first = ringAngles(0, 1, 2, 0);
  const second = ringAngles(0, 1, 2, 1);
  assert.deepEqual(first, [0, 1]);
  close(second[0], 0.04, 'turned');
  close(second[1], 1.04, 'turned');

  // One type alone: the whole circle less the 0.16 margins.
  const usable = 2 * Math.PI - 0.32;
  const onFirst = ringCapacity(usable, 150);
  const { nodes } = layoutMap(mapNodes(rows(onFirst + 1, 'memoryFacts')));
  assert.equal(nodes.filter((node) => node.ringRadius === 150).length, onFirst);
  assert.equal(nodes.filter((node) => node.ringRadius === 212).length, 1);
  const outer = nodes.find((node) => node.ringRadius === 212);
  close(outer.angle, -Math.PI / 2 + 0.16 + usable / 2 + 0.04 * usable, 'a lone node of the second ring, turned');
});

test('strength is kept within 0.05 and 1, and draws the node radius', () => {
  const strengths = mapNodes([{ strength: '0' }, { strength: 'x' }, { strength: 2 }, { strength: '0.5' }, {}]).map((node) => node.strength);
  assert.deepEqual(strengths, [0.05, 0.05, 1, 0.5, 0.05]);
  close(nodeRadius(strengths[0]), 9 + 13 * 0.05, 'radius');
  close(nodeRadius(strengths[1]), 9 + 13 * 0.05, 'radius');
});

test('nine types give eight colours in sorted order and "Other"', () => {
  const types = ['t9', 't8', 't7', 't6', 't5', 't4', 't3', 't2', 't1'];
  const nodes = mapNodes(types.map((type) => ({ memoryType: type })));
  const byType = new Map(nodes.map((node) => [node.memoryType, node]));
  for (let index = 0; index < 8; index += 1) {
    assert.equal(byType.get(`t${index + 1}`).colour, TYPE_COLOURS[index]);
  }
  assert.deepEqual([byType.get('t9').type, byType.get('t9').typeLabel, byType.get('t9').colour], [OTHER_TYPE.type, 'Other', '#8e8e93']);
  assert.equal(mapNodes([{}])[0].type, 'memory');
});

test('node ids, labels and standings', () => {
  const long = 'word '.repeat(30);
  const [a, b, c, d] = mapNodes([
    { pathwayId: 'pw', memoryId: 'm', memorySummary: 'x'.repeat(97), status: 'stable' },
    { memoryId: 'm', memorySummary: 'y'.repeat(96), trustState: 'rejected' },
    { sessionKeyHash: 's', conversationLabel: long, memoryType: 'memory_facts' },
    { sessionKeyHash: 's' },
  ]);
  assert.deepEqual([a.id, b.id, c.id, d.id], ['pw', 'm', 's', 's#1']);
  assert.equal(a.label, `${'x'.repeat(93)}...`);
  assert.equal(b.label, 'y'.repeat(96));
  assert.equal(c.label.length, 96, 'whitespace collapsed, then cut');
  assert.equal(d.label, 'Memory', 'without text, the type label');
  assert.deepEqual([a.standing, b.standing, c.standing], ['stable', 'candidate', 'candidate']);
  assert.deepEqual([a.standingLabel, c.standingLabel], ['Consolidated', 'Needs review']);
});

test('links curve through a point 55 % out and 14 higher; the core shows understanding or the total', () => {
  assert.equal(linkPath({ x: 480, y: 336 }), `M ${MAP_CENTRE.x} ${MAP_CENTRE.y} Q 435 322 480 336`);
  assert.deepEqual(coreFigure('64.4', 9), { value: '64%', caption: 'understood' });
  assert.deepEqual(coreFigure(150, 9), { value: '100%', caption: 'understood' });
  assert.deepEqual(coreFigure('x', 9), { value: '9', caption: 'memories' });
});

test('zoom stays within 0.6 and 4 and keeps the centre in place', () => {
  let view = { ...INITIAL_VIEW, x: 30, y: -12 };
  const centreBefore = viewPoint(view, MAP_CENTRE);
  for (let step = 0; step < 10; step += 1) view = zoomIn(view);
  assert.equal(view.zoom, MAX_ZOOM);
  assert.deepEqual(viewPoint(view, MAP_CENTRE), centreBefore);
  for (let step = 0; step < 10; step += 1) view = zoomOut(view);
  assert.equal(view.zoom, MIN_ZOOM);
  assert.deepEqual(viewPoint(view, MAP_CENTRE), centreBefore);
  close(zoomIn(INITIAL_VIEW).zoom, 1.4, 'button');
  close(wheelZoom(INITIAL_VIEW, -100).zoom, 1.15, 'wheel in');
  close(wheelZoom(INITIAL_VIEW, 100).zoom, 1 / 1.15, 'wheel out');
});

test('a 4-pixel drag is a click and moves nothing; a 6-pixel one pans all the way', () => {
  let gesture = startGesture(100, 100, 2);
  let step = moveGesture(gesture, 102, 100);
  step = moveGesture(step.gesture, 104, 100);
  assert.deepEqual(step.pan, { dx: 0, dy: 0 });
  assert.equal(isClick(step.gesture), true);

  gesture = startGesture(100, 100, 2);
  step = moveGesture(gesture, 103, 100);
  assert.deepEqual(step.pan, { dx: 0, dy: 0 });
  step = moveGesture(step.gesture, 106, 100);
  assert.deepEqual(step.pan, { dx: 12, dy: 0 }, 'from the start, in drawing units');
  step = moveGesture(step.gesture, 106, 101);
  assert.deepEqual(step.pan, { dx: 0, dy: 2 });
  assert.equal(isClick(step.gesture), false);
});

test('the map keeps the person\'s memories the AI still gets, and sums them up', () => {
  const reply = {
    items: [
      { userId: 'u1', status: 'active', sessionKeyHash: 'a' },
      { userId: 'u1', status: 'stable', sessionKeyHash: 'b' },
      { userId: 'u1', sessionKeyHash: 'c' },
      { userId: 'u1', status: 'rejected', sessionKeyHash: 'd' },
      { userId: 'u1', trustState: 'quarantined', sessionKeyHash: 'e' },
      { userId: 'u2', sessionKeyHash: 'f' },
    ],
  };
  const shown = mapRows(rowsOfUser(reply, 'u1'));
  assert.deepEqual(shown.map((row) => row.sessionKeyHash), ['a', 'b', 'c']);
  assert.equal(mapRows(rowsOfUser(reply, '')).length, 4);
  assert.deepEqual(standingCounts(shown), { active: 1, stable: 1, candidate: 1 });

  const text = (sentences) => sentences.map((pieces) => pieces.map((piece) => (piece.bold ? `**${piece.text}**` : piece.text)).join(''));
  const sentences = text(mapSummary({ name: 'Ana **B**', project: 'Site', rows: shown, total: 7 }));
  assert.equal(sentences[0], "This map is everything Tarnwick remembers from **Ana **B****'s AI conversations on **Site** — **7 memories**, drawn as dots around the brain.");
  assert.equal(sentences[1], 'Right now **1** trusted, **1** consolidated into long-term knowledge, **1** waiting for a person to confirm them (counting the newest on the map).');
  assert.equal(sentences.length, 3);
  const one = text(mapSummary({ name: 'Ana', project: 'Site', rows: [shown[0]] }));
  assert.match(one[0], /\*\*1 memory\*\*, drawn/);
  assert.equal(one[1], 'Right now **1** trusted.');
  assert.deepEqual(mapSummary({ name: 'Ana', project: 'Site', rows: [], total: 3 }), []);
  // A forgotten memory left off the map is not a missing newer one.
  const allLoaded = text(mapSummary({ name: 'Ana', project: 'Site', rows: shown, total: 4, loaded: 4 }));
  assert.equal(allLoaded[1], 'Right now **1** trusted, **1** consolidated into long-term knowledge, **1** waiting for a person to confirm them.');
});

test('the brain is a brain row of the person, and the list page is pulled back when pages shrink', () => {
  const plain = { userId: 'u1', sessionKeyHash: 's' };
  const brain = { userId: 'u1', projectId: 'p', understandingPercentage: 50, totalPathways: 3 };
  assert.equal(brainOf({ items: [plain, brain] }, 'u1'), brain);
  assert.equal(brainOf({ items: [plain] }, 'u1'), plain);
  assert.equal(brainOf({ items: [plain] }, 'u2'), null);
  assert.deepEqual([clampPage(3, 2), clampPage(2, 5), clampPage(4, 0), clampPage(1, undefined)], [2, 2, 1, 1]);
});

test('the map page\'s three loads: brains by 100, the person\'s map by 100, the list by 15 with its page', () => {
  assert.deepEqual(brainsQuery('p'), { projectId: 'p', pageSize: 100 });
  assert.deepEqual(mapQuery('p', 'ada@harbour'), { projectId: 'p', pathways: true, search: 'ada@harbour', pageSize: 100 });
  assert.deepEqual(listPageQuery('p', 'ada@harbour', 3), { projectId: 'p', pathways: true, search: 'ada@harbour', page: 3, pageSize: 15 });
  assert.deepEqual(mapQuery('p', ''), { projectId: 'p', pathways: true, pageSize: 100 }, 'no search without a user');
});
