// The web application's sources keep to what the page's Content-Security-
// Policy and its privacy rules allow: nothing from a reply reaches the page
// as HTML, no code is built from text, and nothing is kept in the browser.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const source = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src');

function files(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    return entry.isDirectory() ? files(full) : [full];
  });
}

const forbidden = [
  ['HTML from text', /\b(?:innerHTML|outerHTML|insertAdjacentHTML|dangerouslySetInnerHTML|document\.write)\b/],
  ['code from text', /\beval\s*\(|\bnew\s+Function\b|\bset(?:Timeout|Interval)\s*\(\s*['"`]/],
  ['javascript: address', /javascript:/i],
  ['browser storage', /\b(?:localStorage|sessionStorage|indexedDB)\b/],
];

test('no source file uses what the page may not', () => {
  const findings = [];
  for (const file of files(source)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const [what, pattern] of forbidden) {
      if (pattern.test(text)) findings.push(`${path.relative(source, file)}: ${what}`);
    }
  }
  assert.deepEqual(findings, []);
});
