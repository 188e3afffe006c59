// The neural network's memory browser without the DOM: its list query, the
// table's texts and the dialog's pills, lists and origin lines.
import { collapseWhitespace, firstText } from './memoryRows.js';

export const BROWSER_PAGE_SIZE = 50;

export function browserQuery(projectId, search) {
  const query = { projectId, page: 1, pageSize: BROWSER_PAGE_SIZE, pathways: true };
  const text = String(search ?? '').trim();
  if (text) query.search = text;
  return query;
}

export function conversationLabel(row) {
  return firstText(row, ['conversationLabel']) || firstText(row, ['sessionKeyHash']).slice(0, 12);
}

export function browserAgent(row) {
  return firstText(row, ['agentName', 'agentKey']) || 'unknown';
}

export function browserStandingColour(standing) {
  if (standing === 'active') return '#30d158';
  if (standing === 'quarantined') return '#ff453a';
  return '#ff9f0a';
}

const STALE_WORDS = new Set(['1', 'true', 'yes', 'stale']);

export function isStale(row) {
  return ['stale', 'isStale', 'is_stale'].some((name) => row && row[name] !== undefined && row[name] !== null
    && STALE_WORDS.has(String(row[name]).trim().toLowerCase()));
}

function entryText(entry) {
  if (typeof entry === 'string') return entry;
  if (entry && typeof entry === 'object') return firstText(entry, ['summary', 'text']);
  return '';
}

// A distilled list: a JSON list of texts or of objects with `summary` or
// `text`, else one entry per non-empty line.
export function distilledList(value) {
  let entries;
  if (Array.isArray(value)) {
    entries = value.map(entryText);
  } else if (typeof value === 'string' && value.trim() !== '') {
    let parsed = null;
    try {
      parsed = JSON.parse(value);
    } catch {
      parsed = null;
    }
    entries = Array.isArray(parsed) ? parsed.map(entryText) : value.split(/\r?\n/);
  } else {
    entries = [];
  }
  return entries.map(collapseWhitespace).filter(Boolean);
}

export const DISTILLED_LISTS = Object.freeze([
  ['Decisions', 'decisions'],
  ['Constraints', 'constraints'],
  ['Open questions', 'openQuestions'],
  ['Next steps', 'nextSteps'],
]);

// The lists of a conversation that hold entries.
export function distilledLists(item) {
  return DISTILLED_LISTS
    .map(([title, name]) => ({ title, entries: distilledList(item ? item[name] : undefined) }))
    .filter((list) => list.entries.length > 0);
}

// "Where it came from": the lines whose values are present.
export function originLines(item) {
  const lines = [
    ['User', firstText(item, ['userDisplayName', 'userId'])],
    ['Agent', firstText(item, ['agentName', 'agentKey'])],
    ['File', firstText(item, ['filePath'])],
    ['Content hash', firstText(item, ['sourceHash']).slice(0, 16)],
  ];
  return lines.filter(([, value]) => value !== '');
}
