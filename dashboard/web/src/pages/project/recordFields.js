// What the record detail page shows of a record of one of its six
// collections: the labels of stored codes, local paths masked, the area and
// size of a context item, and per collection its title, heading, pill and
// fields.
import { camelCaseName, snakeCaseName } from '../../api/normalise.js';
import { relativeTime } from '../../shared/format.js';
import { triggerLabel as ruleTriggerLabel } from '../../shared/ruleCatalogue.js';

export const LOCAL_PATH = '[local path]';
const WIDE_LENGTH = 64;

// A run that starts with a home or temporary folder (Unix, macOS) or a
// Windows user folder, up to a quote, comma, line break or closing bracket.
// The Windows form also matches with its backslashes escaped, as in JSON
// text. One pass: a short prefix and then a single character class.
const LOCAL_PATH_RUN = /(?:\/Users\/|\/home\/|\/var\/folders\/|[A-Za-z]:\\+Users\\+)[^"',\r\n)\]}]*/g;

// The text with every local path replaced; `masked` tells whether any was.
export function maskLocalPaths(value) {
  const source = String(value ?? '');
  let masked = false;
  const text = source.replace(LOCAL_PATH_RUN, () => {
    masked = true;
    return LOCAL_PATH;
  });
  return { text, masked };
}

function blank(value) {
  return value === undefined || value === null || (typeof value === 'string' && value.trim() === '');
}

function asText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

// A member by the name given, else its camelCase or snake_case form.
function memberOf(record, name) {
  for (const candidate of [name, camelCaseName(name), snakeCaseName(name)]) {
    if (!blank(record[candidate])) return record[candidate];
  }
  return undefined;
}

// The first non-blank of the members (numbers as text), local paths masked.
export function firstValue(record, members) {
  if (!record) return '';
  for (const name of members) {
    const value = memberOf(record, name);
    if (value !== undefined) return maskLocalPaths(asText(value)).text;
  }
  return '';
}

// Words split at case changes, "_" and "-", first letter upper-case.
export function humanise(value) {
  const words = String(value ?? '')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/[_-]+/g, ' ')
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .join(' ')
    .toLowerCase();
  return words ? words.charAt(0).toUpperCase() + words.slice(1) : '';
}

function lookupKey(value) {
  return String(value ?? '').trim().replace(/([a-z0-9])([A-Z])/g, '$1_$2').toLowerCase();
}

// ---- labels ---------------------------------------------------------------

export function resultLabel(value) {
  const lower = String(value ?? '').toLowerCase();
  if (!lower.trim()) return '';
  if (lower.includes('deny') || lower.includes('block')) return 'Block';
  if (lower.includes('ask')) return 'Ask before continuing';
  if (lower.includes('warn')) return 'Warn before continuing';
  if (lower.includes('context')) return 'Load project guidance';
  if (lower.includes('restore')) return 'Restore a safe copy';
  if (lower.includes('receipt')) return 'Record an audit receipt';
  if (lower.includes('allow')) return 'Allow';
  return humanise(value);
}

const triggerWords = {
  shell: 'Terminal command', delete_file: 'Removing a file', modify_file: 'Changing a file',
  read_file: 'Reading a file', search_project: 'Searching the project',
};

export function triggerLabel(value) {
  const raw = String(value ?? '').trim();
  if (Object.hasOwn(triggerWords, raw)) return triggerWords[raw];
  const lower = raw.toLowerCase();
  if (lower.includes('pretool')) return 'Before an assistant action';
  if (lower.includes('posttool')) return 'After an assistant action';
  return humanise(raw);
}

const audienceWords = { developer: 'Developer', agent: 'AI assistant', ai: 'AI assistant', both: 'Developer and AI assistant', global: 'Everyone on the project' };
const scopeWords = {
  global: 'Entire Project', task: 'Current task', language_pack: 'Language pack', paths: 'Selected files or folders',
  path: 'Selected files or folders', project: 'Project guidance', developer_override: 'Extra guidance',
};
const statusWords = {
  active: 'Active', inactive: 'Off', disabled: 'Off', queued: 'Queued', completed: 'Complete', done: 'Complete',
  failed: 'Needs attention', error: 'Needs attention', pending: 'Pending',
};

function fromTable(table, value) {
  const key = lookupKey(value).replace(/-/g, '_');
  return Object.hasOwn(table, key) ? table[key] : humanise(value);
}

export const audienceLabel = (value) => fromTable(audienceWords, value);
export const scopeLabel = (value) => fromTable(scopeWords, value);
export const statusLabel = (value) => fromTable(statusWords, value);

// ---- context items --------------------------------------------------------

function segments(path) {
  return String(path ?? '').split(/[/\\]+/).filter(Boolean);
}

const HOME_PATH = /^(?:~(?:[/\\]|$)|\/home\/|\/Users\/|[A-Za-z]:\\Users\\)/;

// The area of a context item: its path's last one or two segments, or
// "Local project file" for a path that was masked or lies close under a home folder.
export function contextArea(item) {
  const raw = String((item && (item.filePath ?? item.file_path)) ?? '');
  const { text, masked } = maskLocalPaths(raw);
  const parts = segments(text);
  if (masked || (HOME_PATH.test(raw.trim()) && segments(raw).length < 5)) return 'Local project file';
  if (parts.length === 0) return '';
  return parts.length === 1 ? parts[0] : parts.slice(-2).join('/');
}

// "<n> tokens used of <m> available", "<n> tokens", or "" without a count.
export function sizeText(record) {
  if (!record) return '';
  const count = record.tokenCount ?? record.token_count;
  if (blank(count)) return '';
  const budget = record.tokenBudget ?? record.token_budget;
  return blank(budget) ? `${count} tokens` : `${count} tokens used of ${budget} available`;
}

// ---- collections ----------------------------------------------------------

function relative(record, members) {
  for (const name of members) {
    const value = memberOf(record, name);
    if (value !== undefined) return relativeTime(value);
  }
  return '';
}

const field = (label, value, wide = false) => ({ label, value, wide });
// A member's label, or "" when the member is blank.
const labelled = (record, name, label) => {
  const value = firstValue(record, [name]);
  return value ? label(value) : '';
};
const members = (...names) => (record) => firstValue(record, names);

function receiptSummary(record) {
  const tool = firstValue(record, ['toolName', 'tool_name']) || 'Assistant action';
  const operation = humanise(firstValue(record, ['operation']));
  const result = resultLabel(firstValue(record, ['outcome']) || firstValue(record, ['action']));
  return [tool, operation, result].filter(Boolean).join(' \u00b7 ');
}

// Title, caption, list label, the route that reads one record, the title
// and pill members, whether it can be edited, its heading rule and fields.
export const collections = Object.freeze({
  receipts: {
    title: 'Receipt', caption: 'Audit detail', listLabel: 'receipts', detailRoute: 'receipt', editable: false,
    heading: receiptSummary, titleMembers: ['tool_name', 'action', 'id'], pillMembers: ['outcome', 'action'],
    fields: [
      field('Assistant', members('agentName', 'agent_name', 'agentKey', 'agent_key')),
      field('What happened', receiptSummary),
      field('Result', (record) => resultLabel(firstValue(record, ['outcome']) || firstValue(record, ['action']))),
      field('Target', members('targetSummary')),
      field('Summary', members('intentSummary'), true),
      field('Requested parameters', members('requestedParameters'), true),
      field('Error', members('errorMessage'), true),
      field('Recorded', (record) => relative(record, ['deliveredAt', 'createdAt'])),
    ],
  },
  decisions: {
    title: 'Rule', caption: 'Project guardrail', listLabel: 'rules', detailRoute: 'decision', editable: true,
    titleMembers: ['name', 'id'], pillMembers: ['action'],
    fields: [
      field('Rule', members('name')),
      field('What it protects', members('description')),
      field('When it runs', (record) => labelled(record, 'trigger', ruleTriggerLabel)),
      field('What Tarnwick does', (record) => resultLabel(firstValue(record, ['action']))),
      field('Message shown', members('message'), true),
      field('Applies to', (record) => labelled(record, 'scopeMode', scopeLabel)),
      field('Status', (record) => labelled(record, 'status', statusLabel)),
      field('Updated', (record) => relative(record, ['updatedAt'])),
    ],
  },
  responses: {
    title: 'Saved message', caption: 'Reusable response', listLabel: 'messages', detailRoute: 'response', editable: true,
    titleMembers: ['key', 'response_key', 'id'], pillMembers: ['status', 'audience'],
    fields: [
      field('Name', members('key', 'responseKey')),
      field('Used for', (record) => labelled(record, 'audience', audienceLabel)),
      field('Message shown to the developer', members('developerResponse'), true),
      field('Guidance sent to the AI assistant', members('aiPromptResponse'), true),
      field('Status', (record) => labelled(record, 'status', statusLabel)),
      field('Updated', (record) => relative(record, ['updatedAt'])),
    ],
  },
  tasks: {
    title: 'Task', caption: 'Focused work item', listLabel: 'tasks', detailRoute: 'task', editable: true,
    titleMembers: ['title', 'objective', 'id'], pillMembers: ['status'],
    fields: [
      field('Task', members('title')),
      field('Goal', members('objective'), true),
      field('Work stage', (record) => humanise(firstValue(record, ['phase', 'boardColumn']))),
      field('Review', (record) => labelled(record, 'reviewStatus', statusLabel)),
      field('Approval', (record) => labelled(record, 'approvalStatus', statusLabel)),
      field('Status', (record) => labelled(record, 'status', statusLabel)),
      field('Importance', (record) => humanise(firstValue(record, ['priority']))),
      field('Updated', (record) => relative(record, ['updatedAt'])),
    ],
  },
  context: {
    title: 'AI guidance', caption: 'Safe project context', listLabel: 'guidance', detailRoute: 'contextDetail', editable: true,
    heading: contextArea, titleMembers: ['file_path', 'id'], pillMembers: ['file_role'],
    fields: [
      field('Area', contextArea),
      field('Guidance type', (record) => {
        const value = firstValue(record, ['fileRole', 'contextScope']);
        return value ? scopeLabel(value) : '';
      }),
      field('Language', (record) => humanise(firstValue(record, ['language']))),
      field('Context size', sizeText),
      field('Updated', (record) => relative(record, ['updatedAt'])),
    ],
  },
  memory: {
    title: 'Conversation memory', caption: 'Compact rehydration state', listLabel: 'memory', detailRoute: 'projectMemoryDetail', editable: false,
    titleMembers: ['conversation_label', 'session_key_hash'], pillMembers: ['status'],
    fields: [
      field('Conversation', members('conversationLabel', 'sessionKeyHash')),
      field('State', (record) => labelled(record, 'status', statusLabel)),
      field('Saved memory', members('memorySummary', 'summary', 'memoryText'), true),
      field('Context reused', sizeText),
      field('Updated', (record) => relative(record, ['updatedAt', 'lastSeenAt'])),
    ],
  },
});

// Whether a value is shown across the full width in the text font.
export function isWide(value) {
  const text = String(value ?? '');
  return text.length > WIDE_LENGTH || text.startsWith('{') || text.startsWith('[');
}

// What the page shows of one record: heading, pill and the non-blank fields.
export function recordView(collection, record) {
  const spec = collections[collection];
  const heading = (spec.heading && spec.heading(record)) || firstValue(record, spec.titleMembers) || spec.title;
  const fields = spec.fields
    .map((entry) => ({ label: entry.label, value: entry.value(record) }))
    .filter((entry) => !blank(entry.value))
    .map((entry, index) => ({ ...entry, wide: spec.fields.find((item) => item.label === entry.label).wide || isWide(entry.value), key: index }));
  return { heading, pill: firstValue(record, spec.pillMembers), fields };
}
