#!/usr/bin/env node
// Usage: generate_asset_table.mjs <web build folder> <C unit out> <manifest out>
// Turns every file of the dashboard's web build into one row of the library's
// asset table. Writes both outputs through temporaries, so a failed run
// leaves no half-written file behind.
import fs from 'node:fs';
import { renderCUnit, renderManifest, rowsFromFolder } from './asset_table.mjs';

function writeWhole(file, text) {
  const temporary = `${file}.writing-${process.pid}`;
  try {
    fs.writeFileSync(temporary, text);
    fs.renameSync(temporary, file);
  } finally {
    fs.rmSync(temporary, { force: true });
  }
}

const [input, cOut, manifestOut] = process.argv.slice(2);
if (!input || !cOut || !manifestOut) {
  process.stderr.write('usage: generate_asset_table.mjs <web build folder> <C unit out> <manifest out>\n');
  process.exit(2);
}
try {
  const rows = rowsFromFolder(input);
  writeWhole(cOut, renderCUnit(rows));
  writeWhole(manifestOut, renderManifest(rows));
} catch (error) {
  process.stderr.write(`generate_asset_table: ${error.message}\n`);
  process.exit(1);
}
