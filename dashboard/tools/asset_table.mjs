// Asset table of the dashboard library: the rows built from the web build's
// output folder, their order, their stored gzip form and the C unit that
// carries them. Node's own modules only.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

// Content type of each servable extension; any other extension is refused.
export const contentTypes = new Map([
  ['.js', 'text/javascript; charset=utf-8'],
  ['.woff2', 'font/woff2'],
  ['.css', 'text/css; charset=utf-8'],
  ['.html', 'text/html; charset=utf-8'],
  ['.ico', 'image/x-icon'],
  ['.png', 'image/png'],
]);

// Fixed gzip member header: deflate, no flags, no time, maximum compression,
// operating-system byte 19.
export const gzipHeader = Buffer.from([0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x13]);

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i += 1) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// One gzip member holding `content`: the fixed header, the deflate stream at
// maximum compression, then CRC-32 and length (mod 2^32), little-endian.
export function gzipMember(content) {
  const trailer = Buffer.alloc(8);
  trailer.writeUInt32LE(crc32(content), 0);
  trailer.writeUInt32LE(content.length >>> 0, 4);
  return Buffer.concat([gzipHeader, zlib.deflateRawSync(content, { level: 9 }), trailer]);
}

// Throws unless `assetPath` ("/" + relative path) is fit to be a lookup key.
export function checkAssetPath(assetPath) {
  if (assetPath.includes('..')) throw new Error(`asset path holds "..": ${JSON.stringify(assetPath)}`);
  if (assetPath.includes('%')) throw new Error(`asset path holds "%": ${JSON.stringify(assetPath)}`);
  if (assetPath.includes('\\')) throw new Error(`asset path holds a backslash: ${JSON.stringify(assetPath)}`);
  if (!/^\/[\x21-\x7e]*$/.test(assetPath)) {
    throw new Error(`asset path is not printable ASCII: ${JSON.stringify(assetPath)}`);
  }
  if (!contentTypes.has(path.posix.extname(assetPath).toLowerCase())) {
    throw new Error(`asset path has no known extension: ${JSON.stringify(assetPath)}`);
  }
}

// Collation of the table: punctuation before digits, digits before letters,
// letters without regard to case; a shorter prefix first; byte order breaks
// what is left of a tie, so the order is total.
function collationKey(code) {
  if (code >= 0x30 && code <= 0x39) return [1, code];
  if (code >= 0x41 && code <= 0x5a) return [2, code + 0x20];
  if (code >= 0x61 && code <= 0x7a) return [2, code];
  return [0, code];
}

export function comparePaths(a, b) {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i += 1) {
    const [ca, fa] = collationKey(a.charCodeAt(i));
    const [cb, fb] = collationKey(b.charCodeAt(i));
    if (ca !== cb) return ca - cb;
    if (fa !== fb) return fa - fb;
  }
  if (a.length !== b.length) return a.length - b.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Every regular file under `folder` as [assetPath, absolutePath]. Anything
// that is neither a regular file nor a folder (a link, a device) is refused.
function walk(folder) {
  const found = [];
  const visit = (dir, prefix) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const assetPath = `${prefix}/${entry.name}`;
      if (entry.isDirectory()) visit(full, assetPath);
      else if (entry.isFile()) found.push([assetPath, full]);
      else throw new Error(`not a regular file: ${JSON.stringify(assetPath)}`);
    }
  };
  visit(folder, '');
  return found;
}

// The rows of the table from `files` ([assetPath, content] pairs), checked
// and sorted.
export function buildRows(files) {
  const seen = new Set();
  const rows = files.map(([assetPath, content]) => {
    checkAssetPath(assetPath);
    if (seen.has(assetPath)) throw new Error(`duplicate asset path: ${JSON.stringify(assetPath)}`);
    seen.add(assetPath);
    return {
      path: assetPath,
      contentType: contentTypes.get(path.posix.extname(assetPath).toLowerCase()),
      digest: crypto.createHash('sha256').update(content).digest('hex'),
      contentBytes: content.length,
      stored: gzipMember(content),
    };
  });
  if (rows.length === 0) throw new Error('the web build holds no files');
  if (!seen.has('/index.html')) throw new Error('the web build holds no /index.html');
  return rows.sort((a, b) => comparePaths(a.path, b.path));
}

export function rowsFromFolder(folder) {
  return buildRows(walk(folder).map(([assetPath, full]) => [assetPath, fs.readFileSync(full)]));
}

// A C string literal of `bytes`: printable ASCII as is, everything else as
// three-digit octal escapes (which cannot run into a following digit).
function cLiteral(bytes, width = 96) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    const printable = b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f;
    line += printable ? String.fromCharCode(b) : `\\${b.toString(8).padStart(3, '0')}`;
    if (line.length >= width) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line.length > 0 || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n  ');
}

export function renderCUnit(rows) {
  const types = [...new Set(rows.map((row) => row.contentType))];
  const out = [];
  out.push('/* Asset table of the dashboard library, generated from the web build. Do not edit. */');
  out.push('#include <stddef.h>');
  out.push('');
  out.push('#define TARNWICK_DASHBOARD_EXPORT __attribute__((visibility("default")))');
  out.push('');
  out.push('struct DashboardAsset {');
  out.push('  const char* path;');
  out.push('  const unsigned char* data;');
  out.push('  size_t size;');
  out.push('  const char* content_type;');
  out.push('  const char* digest;');
  out.push('};');
  out.push('');
  types.forEach((type, i) => out.push(`static const char t${i}[] = ${cLiteral(Buffer.from(type, 'ascii'))};`));
  out.push('');
  rows.forEach((row, i) => {
    out.push(`static const unsigned char a${i}[${row.stored.length}] =\n  ${cLiteral(row.stored)};`);
  });
  out.push('');
  out.push(`static const struct DashboardAsset assets[${rows.length}] = {`);
  rows.forEach((row, i) => {
    out.push(`  {${cLiteral(Buffer.from(row.path, 'ascii'), 1 << 20)}, a${i}, ${row.stored.length}u, t${types.indexOf(row.contentType)}, "${row.digest}"},`);
  });
  out.push('};');
  out.push('');
  out.push('TARNWICK_DASHBOARD_EXPORT int tarnwick_dashboard_abi(void) { return 1; }');
  out.push('');
  out.push('static int same_path(const char* a, const char* b) {');
  out.push('  while (*a != 0 && *a == *b) {');
  out.push('    ++a;');
  out.push('    ++b;');
  out.push('  }');
  out.push('  return *a == *b;');
  out.push('}');
  out.push('');
  out.push('TARNWICK_DASHBOARD_EXPORT int tarnwick_dashboard_find(const char* path, const unsigned char** data, size_t* size,');
  out.push('                                                      const char** content_type, const char** digest) {');
  out.push('  if (path == NULL || data == NULL || size == NULL || content_type == NULL || digest == NULL) return 0;');
  out.push('  for (size_t i = 0; i < sizeof assets / sizeof assets[0]; ++i) {');
  out.push('    if (same_path(path, assets[i].path)) {');
  out.push('      *data = assets[i].data;');
  out.push('      *size = assets[i].size;');
  out.push('      *content_type = assets[i].content_type;');
  out.push('      *digest = assets[i].digest;');
  out.push('      return 1;');
  out.push('    }');
  out.push('  }');
  out.push('  return 0;');
  out.push('}');
  return out.join('\n') + '\n';
}

// One line per row: path, content type, digest, content bytes, stored bytes,
// separated by tabs, after a header line starting with "#".
export function renderManifest(rows) {
  const lines = ['#path\tcontent_type\tdigest\tcontent_bytes\tstored_bytes'];
  for (const row of rows) {
    lines.push([row.path, row.contentType, row.digest, row.contentBytes, row.stored.length].join('\t'));
  }
  return lines.join('\n') + '\n';
}
