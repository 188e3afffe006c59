// Small text helpers shared by the pages.

// Entries split at commas and line breaks, trimmed, empty ones left out.
export function splitEntries(value) {
  return String(value ?? '').split(/[,\r\n]+/).map((entry) => entry.trim()).filter(Boolean);
}

// The text cut to `length` characters with an ellipsis when it was longer.
export function cut(value, length) {
  const chars = Array.from(String(value ?? ''));
  return chars.length > length ? `${chars.slice(0, length).join('')}\u2026` : chars.join('');
}

// Whether a member holds something (not absent, null or blank text).
export function isPresent(value) {
  if (value === undefined || value === null) return false;
  return typeof value !== 'string' || value.trim() !== '';
}

// The text with each run of whitespace as one space, trimmed.
export function collapseWhitespace(text) {
  return String(text ?? '').replace(/\s+/g, ' ').trim();
}
