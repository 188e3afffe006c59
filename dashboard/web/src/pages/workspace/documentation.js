// The documentation page's text without the DOM: where the commands sit in
// each paragraph, so the page can set them as code.

// Every command the paragraphs name, the agent-side tools' and this
// server's, and the editor's "Tarnwick:" commands.
export const COMMANDS = [
  'Tarnwick: Configure Local or LAN Server',
  'Tarnwick: Init',
  'tarnwick-server dashboard',
  'tarnwick-server start',
  'tarnwick-server stop',
  'tarnwick context refresh',
  'tarnwick context get',
  'tarnwick service start',
  'tarnwick service stop',
  'tarnwick licenses',
  'tarnwick status',
  'tarnwick init',
  'tarnwick sync',
  'tarnwick mcp',
];

function escapeForPattern(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Longest first, so "tarnwick context refresh" is never read as a shorter
// command; a command ends where a word does.
const commandPattern = new RegExp(
  `(${[...COMMANDS].sort((a, b) => b.length - a.length).map(escapeForPattern).join('|')})(?![\\w-])`,
  'g',
);

// The paragraph as a list of {text, command}: the prose between commands
// and each command, in order; joined they give the text back.
export function commandSegments(text) {
  const source = String(text ?? '');
  const segments = [];
  let at = 0;
  for (const match of source.matchAll(commandPattern)) {
    if (match.index > at) segments.push({ text: source.slice(at, match.index), command: false });
    segments.push({ text: match[0], command: true });
    at = match.index + match[0].length;
  }
  if (at < source.length) segments.push({ text: source.slice(at), command: false });
  return segments;
}
