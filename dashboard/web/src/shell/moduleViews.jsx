// The modules of the layouts and pages, each loaded once, and one component
// per module that renders its default export: at once when the module has
// already arrived (so a preloaded first screen renders in a single pass),
// else after suspending until it does. A module that fails to load is
// reported to the nearest error boundary.
const entries = new Map();

function entryFor(load) {
  let entry = entries.get(load);
  if (!entry) {
    entry = { promise: null, component: null, failure: null, view: null };
    entries.set(load, entry);
  }
  return entry;
}

// The module of `load`, asked for once however often this is called.
export function loadModule(load) {
  const entry = entryFor(load);
  if (!entry.promise) {
    entry.promise = load().then((module) => {
      entry.component = module.default;
      return module;
    }, (error) => {
      entry.failure = error;
      throw error;
    });
  }
  return entry.promise;
}

// The component that shows the default export of `load`'s module; the same
// component every time, so a parent's rerender never remounts the page.
export function moduleView(load) {
  const entry = entryFor(load);
  if (!entry.view) {
    entry.view = function ModuleView(props) {
      const Component = entry.component;
      if (Component) return <Component {...props} />;
      if (entry.failure) throw entry.failure;
      // Suspends until the module has settled; the next render shows it or
      // its failure.
      throw loadModule(load).catch(() => {});
    };
  }
  return entry.view;
}
