// The run counter behind the load hook: each start() hands out a ticket, and
// only the newest ticket is still current; cancel() makes every ticket stale
// (the view is gone).
export function latestRunCounter() {
  let current = 0;
  return {
    start() {
      const ticket = ++current;
      return () => ticket === current;
    },
    cancel() {
      current += 1;
    },
  };
}
