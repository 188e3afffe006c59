// One component per layout or page module that renders its default export:
// at once when the module has already arrived (so a preloaded first screen
// renders in a single pass), else after suspending until it does. A module
// that fails to load is reported to the nearest error boundary.
import { loadModule, moduleEntry } from './moduleCache.js';

const views = new Map();

// The same component every time for one module, so a parent's rerender
// never remounts the page.
export function moduleView(load) {
  if (!views.has(load)) {
    const entry = moduleEntry(load);
    views.set(load, function ModuleView(props) {
      const Component = entry.component;
      if (Component) return <Component {...props} />;
      if (entry.failure) throw entry.failure;
      // Suspends until the module has settled; the next render shows it or
      // its failure.
      throw loadModule(load).catch(() => {});
    });
  }
  return views.get(load);
}
