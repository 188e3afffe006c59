// The language packs the creation wizard offers: the server's catalogue
// merged over the built-in list, and the `languagePacks` list it sends.

import { ALWAYS_ON_PACKS, builtInLanguagePacks, withAlwaysOnPacks } from '../../shared/languagePacks.js';

export const ALWAYS_INCLUDED_PACKS = ALWAYS_ON_PACKS;
export const DEFAULT_PACK_LINE = 'Project defaults for this language.';

// The built-in packs the wizard offers, each with its line.
export const BUILT_IN_PACKS = Object.freeze(builtInLanguagePacks
  .filter((pack) => !ALWAYS_ON_PACKS.includes(pack.id))
  .map(({ id, name, description }) => Object.freeze({ id, name, line: description })));

const builtInLines = new Map(BUILT_IN_PACKS.map((pack) => [pack.id, pack.line]));
const builtInNames = new Map(BUILT_IN_PACKS.map((pack) => [pack.id, pack.name]));

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

// The id of a catalogue item: `packId`, else `id`.
export function packIdOf(item) {
  return item && typeof item === 'object' ? text(item.packId) || text(item.id) : '';
}

// The tiles: [{id, name, line}] in built-in order, each replaced by the
// catalogue's item of the same id (keeping the built-in name where the
// item's name is only its id), the catalogue's other items appended,
// "generic-text" and "markdown" left out. `items` is the catalogue reply's
// array, or null when it could not be loaded (then the built-in list).
export function offeredPacks(items) {
  const packs = new Map(BUILT_IN_PACKS.map((pack) => [pack.id, pack]));
  for (const item of Array.isArray(items) ? items : []) {
    const id = packIdOf(item);
    if (!id) continue;
    const name = text(item.name);
    packs.set(id, {
      id,
      // The server names its packs by id; the built-in name reads better.
      name: name && (name !== id || !builtInNames.has(id)) ? name : builtInNames.get(id) || id,
      line: builtInLines.get(id) || text(item.description) || DEFAULT_PACK_LINE,
    });
  }
  return [...packs.values()].filter((pack) => !ALWAYS_INCLUDED_PACKS.includes(pack.id));
}

// The `languagePacks` of the create request: the two packs always
// included, then the chosen ids in the order chosen, trimmed, without
// empty ones or repeats.
export function languagePacksToSend(chosen) {
  return withAlwaysOnPacks(chosen);
}
