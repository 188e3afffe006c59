// The modules of the first screen: the layout of the current experience and
// the page of the current path. The application core asks for them before
// it renders, so they download while it starts and its first render needs
// no second pass.
import { matchRoutes } from 'react-router-dom';
import { deviceSnapshot } from '../kit/runtime.js';
import { loadModule } from './moduleCache.js';
import { DASHBOARD } from '../shared/paths.js';
import { routesFor } from './routes.js';

export const layoutModules = {
  desktop: () => import('./DesktopLayout.jsx'),
  tablet: () => import('./TabletLayout.jsx'),
  phone: () => import('./PhoneLayout.jsx'),
};

// The route line of `layout` that shows `pathname`, or null.
export function routeForPath(pathname, layout) {
  const table = routesFor(layout).map((entry) => ({ path: entry.path ? `${DASHBOARD}/${entry.path}` : DASHBOARD, entry }));
  return matchRoutes(table, pathname)?.at(-1)?.route.entry ?? null;
}

// Starts loading the page module of `pathname` in `layout`; resolves once
// it has settled (at once for a path without a page). A failure is the page's to report.
export function preloadPage(pathname, layout) {
  const entry = routeForPath(pathname, layout);
  return entry ? loadModule(entry.load).catch(() => {}) : Promise.resolve();
}

// Both first-screen modules; resolves once both have settled.
export function preloadFirstScreen(pathname = globalThis.window?.location?.pathname ?? '') {
  const { experience } = deviceSnapshot().device;
  const layout = layoutModules[experience] ? loadModule(layoutModules[experience]).catch(() => {}) : Promise.resolve();
  return Promise.all([layout, preloadPage(pathname, experience)]);
}

