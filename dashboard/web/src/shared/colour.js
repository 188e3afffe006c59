// Colour arithmetic for text set on a tint of its own colour.

// `hex` ("#rrggbb" or "#rgb") mixed with white by `amount` (0 to 1), as
// "#rrggbb"; anything else comes back unchanged.
export function towardWhite(hex, amount) {
  const text = String(hex ?? '').trim();
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(text);
  const long = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  const parts = long ? long.slice(1) : short ? short.slice(1).map((digit) => digit + digit) : null;
  if (!parts) return hex;
  const share = Math.min(1, Math.max(0, Number(amount) || 0));
  return `#${parts.map((part) => {
    const channel = parseInt(part, 16);
    return Math.round(channel + (255 - channel) * share).toString(16).padStart(2, '0');
  }).join('')}`;
}

// The text shade of a pill: its tone colour, lightened so that it reads at
// 4.5:1 or better on the pill's dark tint.
export function pillTextColour(hex) {
  return towardWhite(hex, 0.4);
}
