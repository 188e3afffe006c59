import assert from 'node:assert/strict';
import { test } from 'node:test';
import { stripScrollTarget } from '../src/shell/stripScroll.js';

test('the strip scrolls only to bring its current item whole into view, centred within its range', () => {
  const strip = { viewWidth: 390, contentWidth: 673 };
  const cases = [
    // In view already: left where it is.
    [{ scrollLeft: 0, itemLeft: 16, itemWidth: 60 }, 0],
    [{ scrollLeft: 100, itemLeft: 200, itemWidth: 60 }, 100],
    // "Settings" at 582-657: past the right edge, then the strip's end.
    [{ scrollLeft: 0, itemLeft: 582, itemWidth: 75 }, 283],
    // Cut off on the left after scrolling away: centred.
    [{ scrollLeft: 283, itemLeft: 250, itemWidth: 60 }, 85],
    // Before the start: never below 0.
    [{ scrollLeft: 200, itemLeft: 16, itemWidth: 60 }, 0],
  ];
  for (const [position, expected] of cases) assert.equal(stripScrollTarget({ ...strip, ...position }), expected, JSON.stringify(position));
});
