// Application core: mounts a component into the page's root element and fades
// the boot loader out once the first frame is on screen.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import TarnwickApp from './TarnwickApp.jsx';

function hideBootLoader() {
  const loader = document.getElementById('tarnwick-boot-loader');
  if (!loader) return;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    loader.classList.add('tarnwick-boot-hide');
    setTimeout(() => loader.remove(), 400);
  }));
}

// Renders `Component` into `root` (an element id or an element). `options`
// is reserved for the theme and font roles of the UI kit. Returns false when
// the root element does not exist.
export function mountTarnWick(Component, options = {}, root = 'tarnwick-root') {
  const element = typeof root === 'string' ? document.getElementById(root) : root;
  if (!element) return false;
  document.documentElement.classList.add('dark-mode');
  createRoot(element).render(
    <StrictMode>
      <Component onReady={hideBootLoader} />
    </StrictMode>,
  );
  return true;
}

export function start() {
  return mountTarnWick(TarnwickApp);
}
