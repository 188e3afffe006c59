// Formatting shared by every page: relative times, counts, and the tone and
// label of a guardrail outcome.

const MINUTE = 60 * 1000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
// Above this a number is taken as milliseconds rather than seconds.
const MILLISECOND_THRESHOLD = 1e12;
const NUMERIC_TEXT = /^\s*-?\d+(?:\.\d+)?\s*$/;
const HAS_ZONE = /(?:Z|[+-]\d{2}:?\d{2})$/i;

// Milliseconds since 1970 for a stored time, NaN when unreadable. Numbers
// (and numeric text) are seconds, or milliseconds past 10^12; other text is
// a date, read as UTC unless it names a zone or is already in the "T" form.
export function timeValue(value) {
  if (typeof value === 'number' || (typeof value === 'string' && NUMERIC_TEXT.test(value))) {
    const number = Number(value);
    if (!Number.isFinite(number)) return NaN;
    return Math.abs(number) > MILLISECOND_THRESHOLD ? number : number * 1000;
  }
  let text = String(value).trim();
  if (!text.includes('T')) {
    text = text.replace(' ', 'T');
    if (text.includes('T') && !HAS_ZONE.test(text)) text += 'Z';
  }
  return Date.parse(text);
}

// "just now", "5m ago", "3h ago", "2d ago", or the local date from 30 days on.
export function relativeTime(value, now = Date.now()) {
  if (value === null || value === undefined || value === '' || value === '0' || value === 0) return '';
  const time = timeValue(value);
  if (Number.isNaN(time)) return String(value);
  const elapsed = now - time;
  if (elapsed < MINUTE) return 'just now';
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}m ago`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}h ago`;
  if (elapsed < 30 * DAY) return `${Math.floor(elapsed / DAY)}d ago`;
  return new Date(time).toLocaleDateString();
}

function numberOf(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && NUMERIC_TEXT.test(value)) return Number(value);
  return null;
}

// The browser's first use of its locale's number formatting costs tens of
// milliseconds. Called while the first screen's modules download, it keeps
// that cost off the first render.
export function warmNumberFormatting() {
  try {
    (0).toLocaleString();
  } catch {
    // Counts format themselves later all the same.
  }
}

// A count rounded and grouped the locale's way; "0" for anything else.
export function formatCount(value) {
  const number = numberOf(value);
  return number === null ? '0' : Math.round(number).toLocaleString();
}

function oneDecimal(value) {
  return value.toFixed(1).replace(/\.0$/, '');
}

// "0", "950", "1.2k", "3M".
export function compactCount(value) {
  const number = numberOf(value) ?? 0;
  if (number <= 0) return '0';
  if (number < 1000) return String(Math.round(number));
  if (number < 1e6 && Number(oneDecimal(number / 1000)) < 1000) return `${oneDecimal(number / 1000)}k`;
  return `${oneDecimal(number / 1e6)}M`;
}

// Counts in sentences: "1.5 million", "2.0 billion", else grouped.
export function largeCount(value) {
  const number = numberOf(value) ?? 0;
  if (Math.abs(number) >= 1e9) return `${(number / 1e9).toFixed(1)} billion`;
  if (Math.abs(number) >= 1e6) return `${(number / 1e6).toFixed(1)} million`;
  return Math.round(number).toLocaleString();
}

export const toneColours = Object.freeze({
  allow: '#30d158',
  deny: '#ff375f',
  ask: '#bf5af2',
  warn: '#ff9f0a',
  restore: '#ff6a3d',
  receipt: '#64d2ff',
  context: '#6e6cff',
});

// The tone of an action or outcome text.
export function outcomeTone(text) {
  const lower = String(text ?? '').toLowerCase();
  if (lower.includes('deny') || lower.includes('block')) return 'deny';
  if (lower.includes('ask')) return 'ask';
  if (lower.includes('warn')) return 'warn';
  if (lower.includes('restore') || lower.includes('archive')) return 'restore';
  if (lower.includes('context')) return 'context';
  if (lower.includes('allow') || lower.includes('log')) return 'allow';
  return 'receipt';
}

const outcomeLabels = {
  'hook-deny': 'Blocked', deny: 'Blocked', blocked: 'Blocked', block: 'Blocked',
  'hook-ask': 'Asked first', ask: 'Asked first',
  'hook-allow': 'Allowed', allow: 'Allowed',
  'hook-warn': 'Warned', warn: 'Warned',
  log: 'Logged', notify: 'Notified', email: 'Emailed',
};

// The words shown for an outcome code.
export function outcomeLabel(text) {
  const raw = String(text ?? '').trim();
  const lower = raw.toLowerCase();
  if (lower.startsWith('hook-observed-')) return 'Flagged (observe mode)';
  if (Object.hasOwn(outcomeLabels, lower)) return outcomeLabels[lower];
  const words = raw.replace(/[-_]/g, ' ').trim();
  return words ? words.charAt(0).toUpperCase() + words.slice(1) : 'Other';
}
