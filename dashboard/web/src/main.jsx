// Boot module of the dashboard page: the page's only entry. It stays small and
// loads the application core on demand.
import('./core.jsx').then(
  (core) => core.start(),
  () => {
    const loader = document.getElementById('tarnwick-boot-loader');
    if (loader) loader.remove();
    const root = document.getElementById('tarnwick-root');
    if (root) root.textContent = 'Unable to reach your Tarnwick server. Reload to try again.';
  },
);
