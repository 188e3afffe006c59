// Build-time helpers of the dashboard's web build: the font files and their
// style sheet, the two icons, and the licence texts of everything the build
// ships. Only Node's own modules are used.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
// The same CRC-32 that closes every stored asset also closes a PNG chunk.
import { crc32 } from '../../tools/asset_table.mjs';

// Weight names of the shipped faces, by CSS weight.
const weightNames = {
  100: 'Thin', 200: 'ExtraLight', 300: 'Light', 400: 'Regular', 500: 'Medium',
  600: 'SemiBold', 700: 'Bold', 800: 'ExtraBold', 900: 'Black',
};

// Inter serves the text and display roles, Nunito the rounded one. Each file
// becomes its own family named after the file, registered at weight 400.
export const fontPackages = [
  { package: '@fontsource/inter', stem: 'inter', family: 'Inter', weights: [100, 200, 300, 400, 500, 600, 700, 800, 900], italic: true },
  { package: '@fontsource/nunito', stem: 'nunito', family: 'Nunito', weights: [200, 300, 400, 500, 600, 700, 800, 900], italic: false },
];

// The faces the page preloads: the display role's bold, semibold and medium
// cuts and the text role's regular cut.
export const preloadedFaces = ['Inter-Bold', 'Inter-SemiBold', 'Inter-Medium', 'Inter-Regular'];

function fontFiles(root) {
  const files = [];
  for (const fontPackage of fontPackages) {
    const folder = path.join(root, 'node_modules', fontPackage.package, 'files');
    for (const weight of fontPackage.weights) {
      files.push({ name: `${fontPackage.family}-${weightNames[weight]}`, source: path.join(folder, `${fontPackage.stem}-latin-${weight}-normal.woff2`) });
    }
    if (fontPackage.italic) {
      files.push({ name: `${fontPackage.family}-Italic`, source: path.join(folder, `${fontPackage.stem}-latin-400-italic.woff2`) });
    }
  }
  return files;
}

function fontStyleSheet(files) {
  return files.map((file) => [
    '@font-face {',
    `  font-family: "${file.name}";`,
    `  src: local("${file.name}"), url("./${file.name}.woff2") format("woff2");`,
    '  font-weight: 400;',
    '  font-style: normal;',
    '  font-display: swap;',
    '}',
  ].join('\n')).join('\n') + '\n';
}

// --- icons: a gradient ring drawn at build time -----------------------------

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function mix(a, b, t) {
  return a.map((v, i) => Math.round(v + (b[i] - v) * t));
}

// A 32x32 RGBA ring in the brand gradient on a transparent ground.
export function logoPng(size = 32) {
  const stops = [[0xd6, 0x40, 0xaf], [0x7c, 0x5c, 0xff], [0x40, 0xb4, 0xff]];
  const rows = [];
  const centre = (size - 1) / 2;
  const outer = size * 0.46;
  const inner = size * 0.30;
  for (let y = 0; y < size; y += 1) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x += 1) {
      const d = Math.hypot(x - centre, y - centre);
      const coverage = Math.max(0, Math.min(1, outer - d + 0.5, d - inner + 0.5));
      const t = (x + y) / (2 * (size - 1));
      const colour = t < 0.5 ? mix(stops[0], stops[1], t * 2) : mix(stops[1], stops[2], (t - 0.5) * 2);
      row.set([...colour, Math.round(coverage * 255)], 1 + x * 4);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', zlib.deflateSync(Buffer.concat(rows), { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// An icon file holding one PNG image.
export function faviconIco(png, size = 32) {
  const header = Buffer.alloc(22);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(1, 4);
  header.set([size, size, 0, 0], 6);
  header.writeUInt16LE(1, 10);
  header.writeUInt16LE(32, 12);
  header.writeUInt32LE(png.length, 14);
  header.writeUInt32LE(22, 18);
  return Buffer.concat([header, png]);
}

// Writes the fonts, their style sheet and the icons into `publicDir`, which
// the bundler copies unchanged into the build output.
export function writeStaticAssets(root, publicDir) {
  fs.rmSync(publicDir, { recursive: true, force: true });
  fs.mkdirSync(path.join(publicDir, 'fonts'), { recursive: true });
  const files = fontFiles(root);
  for (const file of files) {
    fs.copyFileSync(file.source, path.join(publicDir, 'fonts', `${file.name}.woff2`));
  }
  fs.writeFileSync(path.join(publicDir, 'fonts', 'tarnwick.fonts.css'), fontStyleSheet(files));
  const png = logoPng();
  fs.writeFileSync(path.join(publicDir, 'logo-32.png'), png);
  fs.writeFileSync(path.join(publicDir, 'favicon.ico'), faviconIco(png));
}

// --- licences ---------------------------------------------------------------

function packageOf(moduleId) {
  const marker = `${path.sep}node_modules${path.sep}`;
  const at = moduleId.lastIndexOf(marker);
  if (at < 0) return null;
  const parts = moduleId.slice(at + marker.length).split(path.sep);
  const name = parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
  return { name, dir: moduleId.slice(0, at + marker.length) + name.split('/').join(path.sep) };
}

function licenceText(dir) {
  const names = fs.readdirSync(dir).filter((n) => /^(licen[cs]e|copying)(\.|$)/i.test(n)).sort();
  if (names.length === 0) throw new Error(`no licence file in ${dir}`);
  return names.map((n) => fs.readFileSync(path.join(dir, n), 'utf8').trimEnd()).join('\n\n') + '\n';
}

// Writes one text file per shipped component into `licenseDir`, an
// index.json listing them ({name, version, license, file}), and NOTICES.txt
// with every component in turn: a rule of 70 "=", an empty line, the name and
// version, an empty line, the licence text. Components are sorted by name.
// `moduleIds` are the bundled modules; the font packages are always listed.
export function writeLicences(root, licenseDir, moduleIds) {
  const packages = new Map();
  for (const id of moduleIds) {
    const found = packageOf(id.replace(/^\0/, '').split('?')[0]);
    if (found) packages.set(found.name, found.dir);
  }
  for (const fontPackage of fontPackages) packages.set(fontPackage.package, path.join(root, 'node_modules', fontPackage.package));
  fs.rmSync(licenseDir, { recursive: true, force: true });
  fs.mkdirSync(licenseDir, { recursive: true });
  const index = [];
  let notices = '';
  for (const name of [...packages.keys()].sort()) {
    const dir = packages.get(name);
    const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
    const file = `${name.replace('/', '__')}.txt`;
    const text = licenceText(dir);
    fs.writeFileSync(path.join(licenseDir, file), text);
    index.push({ name, version: manifest.version, license: manifest.license, file });
    notices += `${'='.repeat(70)}\n\n${name} ${manifest.version}\n\n${text}`;
  }
  fs.writeFileSync(path.join(licenseDir, 'index.json'), JSON.stringify(index, null, 2) + '\n');
  fs.writeFileSync(path.join(licenseDir, 'NOTICES.txt'), notices);
}
