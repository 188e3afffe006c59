// The project form and the project settings without the DOM: path lists
// between their stored and edited forms, the form's refusals and body, and
// the texts the settings derive from the project record.
import { packList, withAlwaysOnPacks } from '../../shared/languagePacks.js';
import { splitEntries } from '../../shared/text.js';

export const PATH_FIELDS = Object.freeze(['allowedPaths', 'excludedPaths', 'restrictedReadPaths', 'cleanupArchivePaths']);
export const PROJECT_STATUSES = Object.freeze(['active', 'paused', 'archived']);

export const formMessages = Object.freeze({
  packRequired: 'Choose at least one language pack.',
  saveFailed: 'Could not save.',
  loadFailed: 'Could not load record.',
});

export const settingsMessages = Object.freeze({
  pathsRequired: 'At least one allowed path is required.',
  pathsSaved: 'Allowed paths saved.',
  pathsFailed: 'Allowed paths could not be saved.',
  guardSaved: 'Git guard saved.',
  guardFailed: 'Git guard could not be saved.',
  keyCopied: 'Project key copied.',
  keyRotated: 'Project key rotated.',
  keyFailed: 'That change could not be saved.',
  restoring: 'Restoring built-in decisions for the installed language packs...',
  restoreFailed: 'Default decisions could not be restored.',
  deleteFailed: 'Project could not be deleted.',
});

// A stored list (array, JSON list text, or text with commas or lines) as
// its trimmed, non-empty entries.
export function storedList(value) {
  if (Array.isArray(value)) return value.map((entry) => String(entry ?? '').trim()).filter(Boolean);
  if (typeof value !== 'string') return [];
  const raw = value.trim();
  if (raw.startsWith('[')) {
    try {
      const parsed = JSON.parse(raw);
      if (Array.isArray(parsed)) return storedList(parsed);
    } catch {
      // read as text below
    }
  }
  return splitEntries(raw);
}

// ---- the project form -----------------------------------------------------

// The form's fields from the project record, the workspace's entry filling
// in the name, description and status.
export function projectFormFields(record, workspaceEntry) {
  const source = record && typeof record === 'object' ? record : {};
  const entry = workspaceEntry && typeof workspaceEntry === 'object' ? workspaceEntry : {};
  const textOf = (name) => {
    const value = source[name] ?? entry[name];
    return value === undefined || value === null ? '' : String(value);
  };
  const fields = {
    name: textOf('name'),
    description: textOf('description'),
    status: PROJECT_STATUSES.includes(textOf('status')) ? textOf('status') : 'active',
    languagePacks: withAlwaysOnPacks(packList(source.languagePacks)),
  };
  for (const name of PATH_FIELDS) fields[name] = storedList(source[name]).join(', ');
  return fields;
}

// Why the form may not be saved, or "".
export function projectFormRefusal(fields) {
  if (!fields.name.trim()) return 'Name required.';
  if (withAlwaysOnPacks(fields.languagePacks).length === 0) return formMessages.packRequired;
  return '';
}

// The body of "adminProjectUpdate" for the form.
export function projectFormBody(id, fields) {
  const body = {
    id,
    name: fields.name.trim(),
    description: fields.description.trim(),
    status: fields.status,
    languagePacks: withAlwaysOnPacks(fields.languagePacks),
  };
  for (const name of PATH_FIELDS) body[name] = storedList(fields[name]);
  return body;
}

// ---- project settings -----------------------------------------------------

// The allowed paths as the text area shows them, one a line.
export function pathLines(value) {
  return storedList(value).join('\n');
}

// The lines of the text area, trimmed, without empty lines and repeats.
export function uniqueLines(text) {
  const lines = [];
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const entry = line.trim();
    if (entry && !lines.includes(entry)) lines.push(entry);
  }
  return lines;
}

export function gitGuardOn(value) {
  if (value === true || value === 1) return true;
  return typeof value === 'string' && ['true', 'enabled', 'on', '1'].includes(value.trim().toLowerCase());
}

export function keyPrefix(record) {
  if (!record) return 'Loading...';
  if (record.projectKeyPrefix) return String(record.projectKeyPrefix);
  if (record.projectKey) return String(record.projectKey).slice(0, 16);
  return 'Loading...';
}

// The notice after "Restore Defaults". The server answers `restored` true
// and no pack list, so the number of packs falls back to the project's.
export function restoredNotice(reply, projectPacks) {
  const packs = reply && Array.isArray(reply.languagePacks) ? reply.languagePacks.length : packList(projectPacks).length;
  if (reply && typeof reply.restored === 'number') {
    return `Restored ${reply.restored} default decisions for ${packs} language packs.`;
  }
  return `Restored the default decisions for ${packs} language packs.`;
}

// "Delete Project" is enabled when the trimmed texts are equal and not empty.
export function deleteAllowed(typed, name) {
  const wanted = String(name ?? '').trim();
  return wanted !== '' && String(typed ?? '').trim() === wanted;
}
