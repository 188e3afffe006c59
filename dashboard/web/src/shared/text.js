// Small text helpers shared by the pages.

// Entries split at commas and line breaks, trimmed, empty ones left out.
export function splitEntries(value) {
  return String(value ?? '').split(/[,\r\n]+/).map((entry) => entry.trim()).filter(Boolean);
}
