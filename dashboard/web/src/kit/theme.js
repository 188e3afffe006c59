// The UI kit's themes and font roles, written into three style elements of
// the document head: `tarnwick_variables` (the applied theme's variables),
// `tarnwick_global` (global rules) and `tarnwick_fonts` (a variable and a
// class per font role).

export const DEFAULT_THEME = 'tarnwick-default';
export const DARK_THEME = 'tarnwick-dark';

const themes = new Map();

export function registerTheme(name, variables) {
  themes.set(name, { ...variables });
}

export function themeVariables(name) {
  const theme = themes.get(name);
  if (!theme) throw new Error(`Unknown theme: ${name}`);
  return theme;
}

const builtInDefault = {
  '--color-black': '#000000',
  '--color-white': '#ffffff',
  '--color-base-bg-color': '#f5f5f7',
  '--color-base-text-color': '#111114',
  '--color-surface': '#ffffff',
  '--color-surface-raised': '#ececf0',
  '--color-border': 'rgba(0, 0, 0, 0.12)',
  '--color-text-muted': 'rgba(17, 17, 20, 0.62)',
  '--color-accent': '#6e4cff',
  '--color-danger': '#d70040',
  '--gradient-brand': 'linear-gradient(90deg, #d640af, #7c5cff, #40b4ff)',
  '--radius-card': '18px',
  '--radius-control': '12px',
};

const builtInDark = {
  ...builtInDefault,
  '--color-base-bg-color': '#000000',
  '--color-base-text-color': '#ffffff',
  '--color-surface': '#0d0d10',
  '--color-surface-raised': '#17171c',
  '--color-border': 'rgba(255, 255, 255, 0.1)',
  '--color-text-muted': 'rgba(255, 255, 255, 0.62)',
  '--color-accent': '#7c5cff',
  '--color-danger': '#ff375f',
};

registerTheme(DEFAULT_THEME, builtInDefault);
registerTheme(DARK_THEME, builtInDark);

export function variablesCss(name) {
  const lines = Object.entries(themeVariables(name)).map(([variable, value]) => `  ${variable}: ${value};`);
  return `:root {\n${lines.join('\n')}\n}\n`;
}

// The font roles of the dashboard: each a shipped face at 15px in normal
// weight and style (every face is its own family).
function face(family) {
  return `normal normal 15px "${family}", system-ui, sans-serif`;
}

export const dashboardFonts = Object.freeze({
  default: face('Inter-Regular'),
  regular: face('Inter-Regular'),
  black: face('Inter-Black'),
  bold: face('Inter-Bold'),
  heavy: face('Inter-ExtraBold'),
  light: face('Inter-Light'),
  medium: face('Inter-Medium'),
  semiBold: face('Inter-SemiBold'),
  thin: face('Inter-Thin'),
  proText: face('Inter-Regular'),
  proTextMedium: face('Inter-Medium'),
  proTextSemiBold: face('Inter-SemiBold'),
  roundedMedium: face('Nunito-Medium'),
});

export function fontsCss(fonts) {
  const roles = Object.entries(fonts || {});
  const variables = roles.map(([role, font]) => `  --font-${role}: ${font};`).join('\n');
  const classes = roles.map(([role]) => `.font-${role} { font: var(--font-${role}); }`).join('\n');
  return `:root {\n${variables}\n}\n${classes}\n`;
}

export const globalCss = `
*, *::before, *::after { box-sizing: border-box; }
html, body, #tarnwick-root { height: 100%; }
body {
  margin: 0; background: var(--color-base-bg-color); color: var(--color-base-text-color);
  font: var(--font-default, 15px system-ui, sans-serif);
  -webkit-font-smoothing: antialiased;
}
a { color: inherit; text-decoration: none; }
button, input, select, textarea { font: inherit; color: inherit; }
button { cursor: pointer; }
button:disabled { cursor: default; opacity: 0.5; }
:focus-visible { outline: 2px solid var(--color-accent); outline-offset: 2px; }
html.tarnwick-admin-active, html.tarnwick-admin-active body { background: #000000; }
@property --tarnwick-border-angle { syntax: "<angle>"; inherits: false; initial-value: 0deg; }
@keyframes tarnwick-border-turn { to { --tarnwick-border-angle: 360deg; } }
html.tarnwick-admin-active .tw-button {
  border: 1px solid transparent;
  background:
    linear-gradient(var(--color-surface-raised), var(--color-surface-raised)) padding-box,
    conic-gradient(from var(--tarnwick-border-angle), #d640af, #7c5cff, #40b4ff, #d640af) border-box;
  animation: tarnwick-border-turn 6s linear infinite;
}
@media (prefers-reduced-motion: reduce) { html.tarnwick-admin-active .tw-button { animation: none; } }
.tw-visually-hidden {
  position: absolute; width: 1px; height: 1px; margin: -1px; padding: 0; overflow: hidden;
  clip: rect(0 0 0 0); white-space: nowrap; border: 0;
}
`;
