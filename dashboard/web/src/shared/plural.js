// Counts in sentences: the number in the sentence format (grouped, or
// "1.5 million") and the word in the singular for exactly one.
import { largeCount } from './format.js';

export function numberOrZero(value) {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof number === 'number' && Number.isFinite(number) ? number : 0;
}

// "1 project", "3 projects", "2.5 million projects".
export function counted(value, singular, plural = `${singular}s`) {
  const number = numberOrZero(value);
  return `${largeCount(number)} ${number === 1 ? singular : plural}`;
}
