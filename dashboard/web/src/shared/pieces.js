// Sentences as lists of pieces, {text, bold}, so that nothing in them is
// ever read as markup. A fixed text marks its bold parts with "**" pairs;
// a value (a count, a stored name) goes in as one piece of text and is
// never parsed, so a project named "**x**" shows exactly as typed.

function push(pieces, text, bold) {
  if (text === '') return;
  const last = pieces[pieces.length - 1];
  if (last && last.bold === bold) last.text += text;
  else pieces.push({ text, bold });
}

// The pieces of a fixed text: each "**" switches bold on or off.
export function splitMarked(text) {
  const pieces = [];
  String(text).split('**').forEach((part, index) => push(pieces, part, index % 2 === 1));
  return pieces;
}

// A tagged template: the literal parts are fixed texts with "**" pairs, the
// values are inserted as plain text in whatever state the literal left.
//   marked`watching **${count} projects** in ${name}.`
export function marked(strings, ...values) {
  const pieces = [];
  let bold = false;
  strings.forEach((literal, index) => {
    literal.split('**').forEach((part, partIndex) => {
      if (partIndex > 0) bold = !bold;
      push(pieces, part, bold);
    });
    if (index < values.length) push(pieces, String(values[index] ?? ''), bold);
  });
  return pieces;
}

// Joins several piece lists into one.
export function joinPieces(...lists) {
  const pieces = [];
  for (const list of lists) for (const piece of list) push(pieces, piece.text, piece.bold);
  return pieces;
}

// The text of a sentence with its bold pieces between "**" again, for
// comparing with a written form.
export function markedText(pieces) {
  return pieces.map((piece) => (piece.bold ? `**${piece.text}**` : piece.text)).join('');
}
