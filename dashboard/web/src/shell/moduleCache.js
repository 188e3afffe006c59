// The modules of the layouts and pages, each asked for once however often
// (and from wherever) it is wanted, with what became of it: its default
// export once it has arrived, or its failure. Plain module, no React: the
// boot's first-screen preload uses it before the application has loaded.
const entries = new Map();

// The record of `load` (a function that imports the module).
export function moduleEntry(load) {
  let entry = entries.get(load);
  if (!entry) {
    entry = { promise: null, component: null, failure: null };
    entries.set(load, entry);
  }
  return entry;
}

// The module of `load`, asked for once.
export function loadModule(load) {
  const entry = moduleEntry(load);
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
