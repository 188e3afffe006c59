import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pillTextColour, towardWhite } from '../src/shared/colour.js';

// WCAG relative luminance and contrast of two "#rrggbb" colours.
function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a, b) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05);

// A pill's tint (14 % of its colour) over the darkest and the lightest row
// surfaces of the theme.
function tinted(colour, surface) {
  const mix = (at) => Math.round(parseInt(colour.slice(at, at + 2), 16) * 0.14 + parseInt(surface.slice(at, at + 2), 16) * 0.86);
  return `#${[1, 3, 5].map((at) => mix(at).toString(16).padStart(2, '0')).join('')}`;
}

test('mixing toward white', () => {
  assert.equal(towardWhite('#000000', 0.5), '#808080');
  assert.equal(towardWhite('#6E6CFF', 0), '#6e6cff');
  assert.equal(towardWhite('#abc', 1), '#ffffff');
  assert.equal(towardWhite('var(--x)', 0.4), 'var(--x)');
});

test('every tone colour reads at 4.5:1 on its own tint over the dark rows', () => {
  const tones = ['#30d158', '#ff375f', '#bf5af2', '#ff9f0a', '#ff6a3d', '#64d2ff', '#6e6cff', '#8e8e93', '#ff453a', '#ffd60a', '#32ade6'];
  for (const surface of ['#000000', '#1c1c1e', '#2c2c2e']) {
    for (const tone of tones) {
      const ratio = contrast(pillTextColour(tone), tinted(tone, surface));
      assert.ok(ratio >= 4.5, `${tone} on ${surface}: ${ratio.toFixed(2)}`);
    }
  }
});
