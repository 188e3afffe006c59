// The web application's sources keep to what the page's Content-Security-
// Policy and its privacy rules allow: nothing from a reply reaches the page
// as HTML, no code is built from text, and nothing is kept in the browser.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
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

// The folders depend downward only: api/ and kit/ on nothing of the
// dashboard above them, shared/ on neither the shell nor a page, and a page
// folder on no shell module and no other page folder, so each page area
// stands beside the others. Static, side-effect and lazy imports all count.
const IMPORT = /\bfrom\s+['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)|\bimport\s+['"]([^'"]+)['"]/g;

function layerOf(relative) {
  const parts = relative.split(path.sep);
  if (parts[0] === 'pages' && parts.length > 2) return `pages/${parts[1]}`;
  return parts.length > 1 ? parts[0] : '';
}

function crossesUpward(fromLayer, toLayer) {
  if (fromLayer === toLayer || toLayer === '') return false;
  if (fromLayer === 'api' || fromLayer === 'kit') return ['shared', 'shell'].includes(toLayer) || toLayer.startsWith('pages/');
  if (fromLayer === 'shared') return toLayer === 'shell' || toLayer.startsWith('pages/');
  if (fromLayer.startsWith('pages/')) return toLayer === 'shell' || toLayer.startsWith('pages/');
  return false;
}

function upwardImports(folder) {
  const findings = [];
  for (const file of files(folder)) {
    const from = path.relative(folder, file);
    const text = fs.readFileSync(file, 'utf8');
    for (const match of text.matchAll(IMPORT)) {
      const specifier = match[1] ?? match[2] ?? match[3];
      if (!specifier.startsWith('.')) continue;
      const target = path.relative(folder, path.resolve(path.dirname(file), specifier));
      if (crossesUpward(layerOf(from), layerOf(target))) findings.push(`${from} -> ${target}`);
    }
  }
  return findings;
}

test('no module imports a folder above it or a sibling page folder', () => {
  assert.deepEqual(upwardImports(source), []);
});

test('the folder rule finds each kind of upward or sideways import', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-layers-'));
  try {
    const write = (relative, text) => {
      fs.mkdirSync(path.join(folder, path.dirname(relative)), { recursive: true });
      fs.writeFileSync(path.join(folder, relative), text);
    };
    write('api/request.js', "import { DASHBOARD } from '../shared/paths.js';\n");
    write('kit/Button.jsx', "import React from 'react';\nimport { theme } from './theme.js';\n");
    write('shared/paths.js', "export const DASHBOARD = '/dashboard';\n");
    write('shared/useThing.js', "import { workspaceLinks } from '../shell/navigation.js';\n");
    write('shell/routes.js', "const page = () => import('../pages/project/Home.jsx');\n");
    write('pages/project/Home.jsx', [
      "import { DASHBOARD } from '../../shared/paths.js';",
      "import { loadDetail } from './recordLoad.js';",
      "import { titleCase } from '../decisions/catalogue.js';",
      "const lazy = () => import('../../shell/navigation.js');",
      "import '../memory/styles.js';",
      '',
    ].join('\n'));
    write('pages/memory/List.jsx', "import {\n  itemsOf,\n} from '../workspace/records.js';\n");
    assert.deepEqual(upwardImports(folder).sort(), [
      `api${path.sep}request.js -> shared${path.sep}paths.js`,
      `pages${path.sep}memory${path.sep}List.jsx -> pages${path.sep}workspace${path.sep}records.js`,
      `pages${path.sep}project${path.sep}Home.jsx -> pages${path.sep}decisions${path.sep}catalogue.js`,
      `pages${path.sep}project${path.sep}Home.jsx -> pages${path.sep}memory${path.sep}styles.js`,
      `pages${path.sep}project${path.sep}Home.jsx -> shell${path.sep}navigation.js`,
      `shared${path.sep}useThing.js -> shell${path.sep}navigation.js`,
    ]);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
