// Rows, order and stored form of the asset table generator.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import zlib from 'node:zlib';
import { buildRows, comparePaths, crc32, gzipMember, renderManifest, rowsFromFolder } from '../asset_table.mjs';

const page = ['/index.html', Buffer.from('<!doctype html>')];

test('refuses paths that could not be looked up as stored', () => {
  const refused = [
    ['/fonts/../index.html', /"\.\."/],
    ['/a..b.js', /"\.\."/],
    ['/%2e.js', /"%"/],
    ['/a\\b.js', /backslash/],
    ['/caf\u00e9.js', /printable ASCII/],
    ['/a b.js', /printable ASCII/],
    ['/tab\t.js', /printable ASCII/],
    ['/notes.txt', /extension/],
    ['/noextension', /extension/],
    ['/script.mjs', /extension/],
  ];
  for (const [assetPath, message] of refused) {
    assert.throws(() => buildRows([page, [assetPath, Buffer.from('x')]]), message, assetPath);
  }
  assert.throws(() => buildRows([page, ['/a.js', Buffer.from('1')], ['/a.js', Buffer.from('2')]]), /duplicate/);
  assert.throws(() => buildRows([['/a.js', Buffer.from('1')]]), /index\.html/);
});

test('orders punctuation before digits before letters, letters without case', () => {
  const paths = ['/YWrL8Hc6.js', '/BCXfIXQb.js', '/index.html', '/2cS8yI-p.js', '/fonts/tarnwick.fonts.css',
    '/BbT7J3Rl.js', '/_L5GDK_w.js', '/favicon.ico', '/3ILTIP6m.js', '/BB6SZNHY.js', '/fonts/Inter-Bold.woff2'];
  const sorted = buildRows(paths.map((p) => [p, Buffer.from(p)])).map((row) => row.path);
  assert.deepEqual(sorted, ['/_L5GDK_w.js', '/2cS8yI-p.js', '/3ILTIP6m.js', '/BB6SZNHY.js', '/BbT7J3Rl.js',
    '/BCXfIXQb.js', '/favicon.ico', '/fonts/Inter-Bold.woff2', '/fonts/tarnwick.fonts.css', '/index.html',
    '/YWrL8Hc6.js']);
  assert.ok(comparePaths('/a.js', '/a.jsx') < 0);
  assert.ok(comparePaths('/A.js', '/a.js') !== 0, 'the order is total');
});

test('stores one gzip member with the fixed header and a matching trailer', () => {
  for (const content of [Buffer.alloc(0), Buffer.from('hello'), crypto.randomBytes(70000)]) {
    const stored = gzipMember(content);
    assert.deepEqual([...stored.subarray(0, 10)], [0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x13]);
    assert.equal(stored.readUInt32LE(stored.length - 8), crc32(content));
    assert.equal(stored.readUInt32LE(stored.length - 4), content.length);
    assert.deepEqual(zlib.gunzipSync(stored), content);
  }
  assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
});

test('walks a build folder into rows and a manifest', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-assets-'));
  try {
    fs.mkdirSync(path.join(dir, 'fonts'));
    fs.writeFileSync(path.join(dir, 'index.html'), '<p>page</p>');
    fs.writeFileSync(path.join(dir, 'fonts', 'A.woff2'), 'font');
    fs.writeFileSync(path.join(dir, 'empty.js'), '');
    const rows = rowsFromFolder(dir);
    assert.deepEqual(rows.map((r) => [r.path, r.contentType]), [
      ['/empty.js', 'text/javascript; charset=utf-8'],
      ['/fonts/A.woff2', 'font/woff2'],
      ['/index.html', 'text/html; charset=utf-8'],
    ]);
    assert.equal(rows[2].digest, crypto.createHash('sha256').update('<p>page</p>').digest('hex'));
    const manifest = renderManifest(rows).trimEnd().split('\n');
    assert.equal(manifest.length, 4);
    assert.deepEqual(manifest[3].split('\t').slice(3), ['11', String(rows[2].stored.length)]);

    fs.symlinkSync(path.join(dir, 'index.html'), path.join(dir, 'link.js'));
    assert.throws(() => rowsFromFolder(dir), /not a regular file/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
