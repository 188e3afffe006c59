// Application core, loaded by the boot module once a session exists: the
// UI kit's themes and font roles, the cookie probe, and the application (or
// the "Cookies are required" page) mounted into the page's root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { probeCookies } from './api/cookies.js';
import CookiesRequired from './CookiesRequired.jsx';
import { DARK_THEME, dashboardFonts, fontsCss, globalCss, variablesCss } from './kit/theme.js';
import { warmNumberFormatting } from './shared/format.js';
import { preloadFirstScreen } from './shell/firstScreen.js';
import TarnwickApp from './TarnwickApp.jsx';

function writeStyle(id, css) {
  let style = document.getElementById(id);
  if (!style) {
    style = document.createElement('style');
    style.id = id;
    document.head.append(style);
  }
  style.textContent = css;
}

// Applies the dark theme and the font roles of `options.fonts` and renders
// `Component` into `root` (an element, or the id of one). Returns true, or
// false when there is no such element.
export function mountTarnWick(Component, options = {}, root = 'tarnwick-root') {
  const element = typeof root === 'string' ? document.getElementById(root) : root;
  if (!element) return false;
  writeStyle('tarnwick_variables', variablesCss(DARK_THEME));
  writeStyle('tarnwick_global', globalCss);
  writeStyle('tarnwick_fonts', fontsCss(options.fonts));
  document.documentElement.classList.add('dark-mode');
  element.replaceChildren();
  createRoot(element).render(
    <StrictMode>
      <Component />
    </StrictMode>,
  );
  return true;
}

// Mounts the application once the first screen's modules are there (or
// the "Cookies are required" page at once). Resolves with mountTarnWick's
// result.
export async function start() {
  if (!probeCookies()) return mountTarnWick(CookiesRequired, { fonts: dashboardFonts });
  const firstScreen = preloadFirstScreen();
  warmNumberFormatting();
  await firstScreen;
  return mountTarnWick(TarnwickApp, { fonts: dashboardFonts });
}
