// The plain-language meanings behind the "Plain-words guide" of the pages;
// each page lists the terms it uses, by these names.
export const GLOSSARY_TITLE = 'Plain-words guide';
export const GLOSSARY_CAPTION = 'What the terms on this page mean, in everyday language.';

export const GLOSSARY_TERMS = Object.freeze({
  'AI work session': 'One sitting in which an AI assistant worked in one of your projects, from the moment it started until it stopped.',
  'Blocked / Asked first / Flagged': 'What the guardrails did with a risky action: stopped it, paused it until a person approved, or let it through and recorded it because the project is in observe mode.',
  'Observe mode': 'Tarnwick watches and reports what it would have stopped, instead of stopping it.',
  'Off-task work': 'An AI assistant drifting away from the job it was given, such as changing files nobody asked about.',
  'AI guess': 'A reference to something that does not exist, like a file or function the AI made up. Tarnwick checks these against the project map.',
  Memory: 'Notes Tarnwick keeps about a project, so the AI does not have to rediscover the same things in every conversation.',
  Recall: 'Bringing a saved memory back into a new conversation, at the moment it is useful.',
  'Project map': 'A verified index of what is actually in the project: its files, folders and the names they define.',
  'Retired memory': 'A memory tied to a file that has changed since. It is kept for the record but no longer reused.',
  'Memory budget': 'A cap on how much reminder material each conversation may be given, so memories never crowd out the work.',
  'Trusted / Needs review / Not used': 'The standing of a memory: safe to reuse, waiting for a person to check it, or set aside.',
  Strength: 'How established a memory is. Stronger memories are drawn bigger and recalled first.',
  Consolidated: 'A memory confirmed so often that it became long-term knowledge about the project. It is drawn with a gold halo.',
});
