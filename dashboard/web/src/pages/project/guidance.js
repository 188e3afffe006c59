// The project guidance: the kind and type of a context item, the folder
// view's state in the query, the rows of a folder, the developer note the
// editor saves, and what GuidanceView shows of an item.
import { formatCount } from '../../shared/format.js';
import { cut } from '../../shared/text.js';
import { humanise } from './recordFields.js';

export const TREE_PAGE_SIZE = 25;
export const TOKEN_LIST_LIMIT = 18;
export const OBJECT_MEMBER_LIMIT = 24;
export const NOTE_PREVIEW_LENGTH = 240;

export const kindTabs = Object.freeze([
  { value: 'all', label: 'Everything', count: 'total' },
  { value: 'map', label: 'Project map', count: 'map' },
  { value: 'guidance', label: 'Extra guidance', count: 'guidance' },
  { value: 'memory', label: 'Conversation', count: 'memory' },
]);

function text(value) {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : String(value);
}

// "guidance", "memory" or "map".
export function itemKind(item) {
  const scope = text(item && (item.contextScope ?? item.context_scope)).toLowerCase();
  const reason = text(item && (item.syncReason ?? item.sync_reason)).toLowerCase();
  if (scope.includes('developer') || reason.includes('developer')) return 'guidance';
  if (scope.includes('memory')) return 'memory';
  return 'map';
}

export function kindLabel(kind) {
  return { guidance: 'Extra guidance', memory: 'Conversation context' }[kind] || 'Project map';
}

// The "Type" column, from `fileRole`, else `syncReason`.
export function typeLabel(item) {
  const source = text(item && (item.fileRole || item.file_role || item.syncReason || item.sync_reason)).toLowerCase();
  if (source.includes('require')) return 'Requirement';
  if (source.includes('warn')) return 'Warning';
  if (source.includes('guidance')) return 'Guidance';
  if (source.includes('note')) return 'Note';
  if (source.includes('source')) return 'Project map';
  return 'Guidance';
}

export function pathSegments(path) {
  return text(path).split(/[/\\]+/).filter(Boolean);
}

// ---- the folder view's state in the query ---------------------------------

// {folder: segments, kind, page} from the query.
export function treeStateFrom(params) {
  const kind = params.get('kind');
  const page = Number.parseInt(params.get('p') || '', 10);
  return {
    folder: pathSegments(params.get('folder') || ''),
    kind: kindTabs.some((tab) => tab.value === kind) ? kind : 'all',
    page: Number.isFinite(page) && page > 1 ? page : 1,
  };
}

// The query of a folder-view state: `folder`, `kind` and `p` only when set.
export function treeSearch(state) {
  const params = new URLSearchParams();
  if (state.folder.length > 0) params.set('folder', state.folder.join('/'));
  if (state.kind && state.kind !== 'all') params.set('kind', state.kind);
  if (state.page > 1) params.set('p', String(state.page));
  const query = params.toString();
  return query ? `?${query}` : '';
}

export function treeQuery(projectId, state) {
  const query = { projectId, page: state.page, pageSize: TREE_PAGE_SIZE };
  if (state.folder.length > 0) query.folder = state.folder.join('/');
  if (state.kind !== 'all') query.kind = state.kind;
  return query;
}

// "<total> items: <map> project files, <guidance> guidance notes, <memory> conversation items."
export function treeCaption(counts) {
  const value = (name) => formatCount(counts && counts[name]);
  return `${value('total')} items: ${value('map')} project files, ${value('guidance')} guidance notes, ${value('memory')} conversation items.`;
}

// The rows of a folder: "Up to" its parent inside a folder, the sub-folders
// on page 1, then the files.
export function folderRows(reply, state) {
  const rows = [];
  if (state.folder.length > 0) {
    const parent = state.folder.length > 1 ? state.folder[state.folder.length - 2] : 'the whole project';
    rows.push({ type: 'up', id: 'up', name: `Up to ${parent}` });
  }
  if (state.page === 1) {
    for (const folder of Array.isArray(reply && reply.folders) ? reply.folders : []) {
      if (folder && typeof folder === 'object') rows.push({ type: 'folder', id: `folder:${text(folder.name)}`, folder });
    }
  }
  for (const file of Array.isArray(reply && reply.files) ? reply.files : []) {
    if (file && typeof file === 'object') rows.push({ type: 'file', id: text(file.id) || `file:${rows.length}`, file });
  }
  return rows;
}

export function fileName(file) {
  const parts = pathSegments(file && (file.filePath ?? file.file_path));
  return parts.length > 0 ? parts[parts.length - 1] : 'Project note';
}

export function itemCountText(count) {
  const number = Number(count) || 0;
  return `${formatCount(number)} ${number === 1 ? 'item' : 'items'}`;
}

// "<count> of <budget>" for a file; the folder's token total for a folder.
export function contextSize(file) {
  const count = file && (file.tokenCount ?? file.token_count);
  const budget = file && (file.tokenBudget ?? file.token_budget);
  if (count === undefined || count === null || count === '') return '';
  return budget === undefined || budget === null || budget === '' ? formatCount(count) : `${formatCount(count)} of ${formatCount(budget)}`;
}

// "Area" of the flat list.
export function flatArea(item) {
  const parts = pathSegments(item && (item.filePath ?? item.file_path));
  return parts.length > 0 ? parts.join('/') : 'Project';
}

// ---- the developer note ---------------------------------------------------

export const noteKinds = Object.freeze([
  { value: 'guidance', label: 'Guidance', line: 'Something the AI should follow here', colour: '#0a84ff' },
  { value: 'requirement', label: 'Requirement', line: 'Something that must hold', colour: '#bf5af2' },
  { value: 'warning', label: 'Warning', line: 'Something to be careful about', colour: '#ff9f0a' },
  { value: 'note', label: 'Note', line: 'Background worth knowing', colour: '#32ade6' },
]);

export const noteLanguages = Object.freeze([
  { value: 'project', label: 'Entire project' },
  { value: 'markdown', label: 'Markdown and documentation' },
  { value: 'javascript-typescript', label: 'JavaScript and TypeScript' },
  { value: 'c-cpp', label: 'C and C++' },
  { value: 'python', label: 'Python' },
  { value: 'documentation', label: 'Documentation' },
]);

export const guidanceMessages = Object.freeze({
  areaRequired: 'Name the area or file this guidance covers.',
  textRequired: 'Add the guidance the AI should know.',
  saveFailed: 'Could not save guidance.',
  loadFailed: 'Could not load guidance.',
});

export function noteFromItem(item, area = '') {
  if (!item) return { filePath: area, fileRole: 'guidance', language: 'project', tokenizedFile: '' };
  const role = text(item.fileRole).trim();
  const language = text(item.language).trim();
  return {
    filePath: text(item.filePath),
    fileRole: noteKinds.some((kind) => kind.value === role) ? role : 'guidance',
    language: noteLanguages.some((entry) => entry.value === language) ? language : 'project',
    tokenizedFile: text(item.tokenizedFile ?? item.tokenized_file),
  };
}

export function noteRefusal(note) {
  if (!note.filePath.trim()) return guidanceMessages.areaRequired;
  if (!note.tokenizedFile.trim()) return guidanceMessages.textRequired;
  return '';
}

export function noteBody(note) {
  return {
    filePath: note.filePath.trim(),
    fileRole: note.fileRole,
    language: note.language,
    tokenizedFile: note.tokenizedFile.trim(),
    contextScope: 'developerOverride',
    syncReason: 'developerOverride',
    tokenFormat: 'developer-note-v1',
    codeStored: false,
  };
}

export function notePreview(note) {
  return {
    area: note.filePath.trim(),
    type: (noteKinds.find((kind) => kind.value === note.fileRole) || noteKinds[0]).label,
    appliesTo: (noteLanguages.find((entry) => entry.value === note.language) || noteLanguages[0]).label,
    text: cut(note.tokenizedFile.trim(), NOTE_PREVIEW_LENGTH),
  };
}

// ---- GuidanceView ---------------------------------------------------------

function itemText(item) {
  return text(item && (item.tokenizedFile ?? item.tokenized_file));
}

// The item's text parsed as JSON when it begins with "{" or "[", else undefined.
export function parsedText(item) {
  const raw = itemText(item).trim();
  if (!raw.startsWith('{') && !raw.startsWith('[')) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

// A scanner entry: its format says so or its text is JSON.
export function isScannerEntry(item) {
  return text(item && (item.tokenFormat ?? item.token_format)).includes('tokenized-json') || parsedText(item) !== undefined;
}

function isDeveloperNote(item) {
  const format = text(item && (item.tokenFormat ?? item.token_format));
  const scope = text(item && (item.contextScope ?? item.context_scope));
  return format.includes('developer-note') || (scope.includes('developer') && parsedText(item) === undefined);
}

// A language code in words: split at case changes, "_" and "-", first
// letter upper-case; "cpp" as "C++".
export function languageWords(value) {
  return String(value ?? '')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[\s_-]+/)
    .filter(Boolean)
    .map((word) => (word.toLowerCase() === 'cpp' ? 'C++' : word.charAt(0).toUpperCase() + word.slice(1)))
    .join(' ');
}

export function byteSizeText(value) {
  const bytes = Number(value);
  if (!Number.isFinite(bytes) || value === null || value === '') return '';
  if (bytes < 1024) return 'Under 1 KB';
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function confidenceText(value) {
  const number = Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(number)) return '';
  if (number >= 0.75) return 'High';
  if (number >= 0.5) return 'Medium';
  if (number > 0) return 'Low';
  return '';
}

function tokenList(value) {
  let list = value;
  if (typeof list === 'string') {
    try {
      list = JSON.parse(list);
    } catch {
      list = [];
    }
  }
  return Array.isArray(list) ? list : [];
}

// A token entry "kind:name...:line" read into its parts; a single part is a
// bare name.
export function tokenEntry(entry) {
  const parts = text(entry).split(':');
  if (parts.length === 1) return { kind: '', name: parts[0], line: '' };
  const kind = parts[0];
  let rest = parts.slice(1);
  let line = '';
  if (rest.length > 1 && /^\d+$/.test(rest[rest.length - 1])) {
    line = rest[rest.length - 1];
    rest = rest.slice(0, -1);
  } else if (rest.length === 1 && /^\d+$/.test(rest[0])) {
    return { kind, name: '', line: rest[0] };
  }
  return { kind, name: rest.join(':'), line };
}

export function tokenText(entry) {
  const token = tokenEntry(entry);
  return token.line ? `${token.name || token.kind} line ${token.line}` : token.name;
}

// At most 18 entries, and "and <n> more" for the rest.
export function limitedList(entries) {
  const shown = entries.slice(0, TOKEN_LIST_LIMIT);
  return { shown, more: entries.length > TOKEN_LIST_LIMIT ? `and ${entries.length - TOKEN_LIST_LIMIT} more` : '' };
}

function chunkText(chunk) {
  const match = /^lines:(\d+):(\d+)$/.exec(text(chunk));
  return match ? `lines ${match[1]} to ${match[2]}` : text(chunk);
}

function shownValue(value) {
  if (Array.isArray(value)) return `${value.length} entries`;
  if (value && typeof value === 'object') return JSON.stringify(value);
  return text(value);
}

// What GuidanceView shows of a context item: {type, title, caption?, text?,
// rows?, lists?}.
export function guidanceModel(item) {
  const raw = itemText(item);
  const parsed = parsedText(item);
  if (isDeveloperNote(item)) {
    return { type: 'note', title: 'What the AI is told', caption: 'Loaded into the AI\u2019s context when it works in this area.', text: raw.trim() ? raw : 'No guidance text yet.' };
  }
  if (parsed && typeof parsed === 'object' && !Array.isArray(parsed) && isScannerEntry(item)) {
    const language = languageWords(parsed.language || item.language);
    const chunks = Array.isArray(parsed.chunks) ? parsed.chunks.map(chunkText).filter(Boolean) : [];
    const rows = [
      ['Language', language],
      ['File size', byteSizeText(parsed.byteSize)],
      ['What the AI sees', chunks.length > 0 ? `Covers ${chunks.join(', ')}` : ''],
      ['Framework', text(parsed.framework)],
      ['Generated file', parsed.generated === true ? 'Yes, built by tools, not by hand' : ''],
      ['Scanner confidence', confidenceText(item.confidence)],
    ].filter(([, value]) => value).map(([label, value]) => ({ label, value }));
    const symbols = tokenList(item.symbolTokens ?? item.symbol_tokens);
    const exported = symbols.filter((entry) => tokenEntry(entry).kind === 'export');
    const inside = symbols.filter((entry) => tokenEntry(entry).kind !== 'export');
    const unverified = [...tokenList(item.unresolvedReferenceTokens ?? item.unresolved_reference_tokens), ...tokenList(parsed.diagnostics)];
    const lists = [
      ['Names other files can use', exported],
      ['Names used inside this file', inside],
      ['What this file depends on', tokenList(item.importTokens ?? item.import_tokens)],
      ['Things the scanner could not verify', unverified],
    ].filter(([, entries]) => entries.length > 0).map(([title, entries]) => ({ title, ...limitedList(entries.map(tokenText)) }));
    return { type: 'scanner', title: 'What the AI knows about this file', rows, lists };
  }
  if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
    const rows = Object.entries(parsed)
      .filter(([, value]) => value !== null && value !== undefined && value !== '' && !(Array.isArray(value) && value.length === 0))
      .slice(0, OBJECT_MEMBER_LIMIT)
      .map(([name, value]) => ({ label: humanise(name), value: shownValue(value) }));
    return { type: 'object', title: 'What the AI is told', rows };
  }
  return { type: 'text', title: 'What the AI is told', text: raw.trim() ? raw : 'No guidance text yet.' };
}
