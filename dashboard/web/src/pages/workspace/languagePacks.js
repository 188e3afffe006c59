// The language packs the creation wizard offers: the server's catalogue
// merged over the built-in list, and the `languagePacks` list it sends.

export const ALWAYS_INCLUDED_PACKS = Object.freeze(['generic-text', 'markdown']);
export const DEFAULT_PACK_LINE = 'Project defaults for this language.';

export const BUILT_IN_PACKS = Object.freeze([
  ['javascript-typescript', 'JavaScript and TypeScript', 'Websites and web apps'],
  ['web-react-vite', 'React and Vite', 'Modern web apps built with React'],
  ['apple-platforms', 'Apple platforms', 'iPhone, iPad, and Mac apps'],
  ['android', 'Android', 'Android apps'],
  ['python', 'Python', 'Data tools, scripts, and automation'],
  ['c-cpp', 'C and C++', 'High performance native code'],
  ['java-kotlin', 'Java and Kotlin', 'Java and Kotlin projects'],
  ['csharp-dotnet', 'C# and .NET', 'Windows and .NET apps'],
  ['go', 'Go', 'Servers and cloud tools'],
  ['rust', 'Rust', 'Fast, safe system tools'],
  ['php', 'PHP', 'Classic web backends'],
  ['ruby', 'Ruby', 'Web apps built with Ruby'],
  ['swift', 'Swift', 'Apple app source code'],
  ['sql', 'SQL', 'Databases and queries'],
  ['shell-command', 'Shell commands', 'Terminal scripts and commands'],
  ['config-build', 'Config and build files', 'Build and settings files'],
].map(([id, name, line]) => Object.freeze({ id, name, line })));

const builtInLines = new Map(BUILT_IN_PACKS.map((pack) => [pack.id, pack.line]));

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

// The id of a catalogue item: `packId`, else `id`.
export function packIdOf(item) {
  return item && typeof item === 'object' ? text(item.packId) || text(item.id) : '';
}

// The tiles: [{id, name, line}] in built-in order, each replaced by the
// catalogue's item of the same id, the catalogue's other items appended,
// "generic-text" and "markdown" left out. `items` is the catalogue reply's
// array, or null when it could not be loaded (then the built-in list).
export function offeredPacks(items) {
  const packs = new Map(BUILT_IN_PACKS.map((pack) => [pack.id, pack]));
  for (const item of Array.isArray(items) ? items : []) {
    const id = packIdOf(item);
    if (!id) continue;
    packs.set(id, {
      id,
      name: text(item.name) || id,
      line: builtInLines.get(id) || text(item.description) || DEFAULT_PACK_LINE,
    });
  }
  return [...packs.values()].filter((pack) => !ALWAYS_INCLUDED_PACKS.includes(pack.id));
}

// The `languagePacks` of the create request: the two packs always
// included, then the chosen ids in the order chosen, trimmed, without
// empty ones or repeats.
export function languagePacksToSend(chosen) {
  const list = [...ALWAYS_INCLUDED_PACKS];
  for (const id of Array.isArray(chosen) ? chosen : []) {
    const trimmed = text(id);
    if (trimmed && !list.includes(trimmed)) list.push(trimmed);
  }
  return list;
}
