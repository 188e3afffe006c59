// One "busy" marker per page: run(key, action) runs the action unless one
// is already running (a second press does nothing and resolves undefined),
// and `busy` names the running action's key ("" when none) for the
// buttons to disable themselves. The marker is dropped once the page is gone.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useBusyAction() {
  const [busy, setBusy] = useState('');
  const running = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback(async (key, action) => {
    if (running.current) return undefined;
    running.current = true;
    setBusy(key);
    try {
      return await action();
    } finally {
      running.current = false;
      if (mounted.current) setBusy('');
    }
  }, []);
  return { busy, run };
}

// The user-facing message of a failed action: the error's own message, else
// the page's fallback.
export function failureText(error, fallback) {
  return (error && typeof error.message === 'string' && error.message) || fallback;
}
