// The load hook of every page: runs `loader` on mount, when a dependency
// changes and on reload(); only the newest run's outcome is applied, and
// nothing is applied once the view is gone.
import { useCallback, useEffect, useRef, useState } from 'react';
import { latestRunCounter } from './latestRun.js';

export const LOAD_FAILED = 'Could not load this view.';

export function useLoad(loader, dependencies = []) {
  const [state, setState] = useState({ data: null, loading: true, error: '' });
  const [generation, setGeneration] = useState(0);
  const runs = useRef(null);
  if (runs.current === null) runs.current = latestRunCounter();
  const latestLoader = useRef(loader);
  latestLoader.current = loader;

  useEffect(() => () => runs.current.cancel(), []);

  useEffect(() => {
    const isCurrent = runs.current.start();
    setState((previous) => (previous.loading && !previous.error ? previous : { ...previous, loading: true, error: '' }));
    Promise.resolve()
      .then(() => latestLoader.current())
      .then(
        (data) => {
          if (isCurrent()) setState({ data, loading: false, error: '' });
        },
        (error) => {
          if (isCurrent()) setState((previous) => ({ data: previous.data, loading: false, error: (error && error.message) || LOAD_FAILED }));
        },
      );
    // The loader itself is read through the ref: only the listed values rerun it.
  }, [...dependencies, generation]);

  const reload = useCallback(() => setGeneration((value) => value + 1), []);
  return { ...state, reload };
}
