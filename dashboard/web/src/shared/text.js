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
