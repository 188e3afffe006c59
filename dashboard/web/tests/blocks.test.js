import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { copyToClipboard } from '../src/shared/clipboard.js';
import { ringLayout } from '../src/shared/outcomeRings.js';
import { marked, markedText, splitMarked } from '../src/shared/pieces.js';
import { counted } from '../src/shared/plural.js';

describe('sentence pieces', () => {
  test('a fixed text splits at its "**" pairs', () => {
    assert.deepEqual(splitMarked('Tarnwick is watching **3 projects** now.'), [
      { text: 'Tarnwick is watching ', bold: false }, { text: '3 projects', bold: true }, { text: ' now.', bold: false },
    ]);
  });

  test('a value goes in as text in the current state and is never parsed', () => {
    const name = '<img src=x onerror=alert(1)> **bold**';
    assert.deepEqual(marked`for **${name}** in ${name}.`, [
      { text: 'for ', bold: false }, { text: name, bold: true }, { text: ` in ${name}.`, bold: false },
    ]);
    assert.equal(markedText(marked`a **${'b'} c** d`), 'a **b c** d');
  });

  test('counts take the singular for exactly one', () => {
    assert.deepEqual([counted(1, 'time'), counted(2, 'guess', 'guesses'), counted(0, 'project'), counted(2500000, 'thing')],
      ['1 time', '2 guesses', '0 projects', '2.5 million things']);
  });
});

describe('outcome rings', () => {
  test('"deny" and "hook-deny" are one ring of 5, drawn whole at stroke 16', () => {
    const { sum, rings } = ringLayout([{ action: 'deny', count: 3 }, { action: 'hook-deny', count: 2 }]);
    assert.equal(sum, 5);
    assert.equal(rings.length, 1);
    assert.deepEqual([rings[0].label, rings[0].tone, rings[0].count, rings[0].radius, rings[0].stroke, rings[0].percent],
      ['Blocked', 'deny', 5, 90, 16, 100]);
    assert.ok(Math.abs(rings[0].length - (2 * Math.PI * 90 - 8)) < 1e-9, 'the whole circle less half a stroke');
  });

  test('seven groups: the five largest, radii 90 down to 48, stroke kept at 8 or more', () => {
    const breakdown = ['allow', 'ask', 'warn', 'log', 'notify', 'email', 'edit'].map((action, index) => ({ action, count: 10 + index }));
    const { sum, rings } = ringLayout(breakdown);
    assert.equal(sum, 7 * 10 + 21, 'the centre counts every group');
    assert.deepEqual(rings.map((ring) => ring.label), ['Edit', 'Emailed', 'Notified', 'Logged', 'Warned']);
    assert.deepEqual(rings.map((ring) => ring.radius), [90, 79.5, 69, 58.5, 48]);
    assert.deepEqual(rings.map((ring) => ring.stroke), [8, 8, 8, 8, 8], '0.62 × 10.5 is below 8');
    assert.deepEqual(rings.map((ring) => ring.delayMs), [0, 140, 280, 420, 560]);
  });

  test('stroke from the radius step between 8 and 16', () => {
    const strokes = [2, 3, 4].map((groups) => ringLayout(Array.from({ length: groups }, (_, index) => ({ action: `a${index}`, count: 1 })))
      .rings[0].stroke);
    assert.deepEqual(strokes.map((value) => Number(value.toFixed(2))), [16, 13.02, 8.68]);
  });

  test('a sum of 0 draws nothing; a tiny share draws at least 0.1', () => {
    assert.deepEqual(ringLayout([{ action: 'deny', count: 0 }]), { sum: 0, rings: [] });
    assert.deepEqual(ringLayout(null), { sum: 0, rings: [] });
    const { rings } = ringLayout([{ action: 'allow', count: 100000 }, { action: 'deny', count: 1 }]);
    assert.equal(rings[1].length, 0.1);
    assert.deepEqual(rings.map((ring) => ring.percent), [100, 0]);
  });

  test('the tone gradients follow each group\'s first action', () => {
    const { rings } = ringLayout([{ action: 'hook-ask', count: 2 }, { action: 'context', count: 1 }]);
    assert.deepEqual(rings.map((ring) => ring.gradient), [['#bf5af2', '#6e6cff'], ['#6e6cff', '#0a84ff']]);
  });
});

test('copying reports a refusal as false and a missing clipboard too', async () => {
  const taken = [];
  assert.equal(await copyToClipboard('k1', { clipboard: { writeText: async (text) => { taken.push(text); } } }), true);
  assert.equal(await copyToClipboard('k2', { clipboard: { writeText: async () => { throw new Error('NotAllowedError'); } } }), false);
  assert.equal(await copyToClipboard('k3', {}), false);
  assert.deepEqual(taken, ['k1']);
});
