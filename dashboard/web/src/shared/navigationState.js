// Values that pages pass each other in the history state. Only a path of
// this dashboard is followed as `from`; anything else (another origin, a
// scheme, the sign-in page) leaves the page to its own default.

export function safeFrom(state) {
  const from = state && typeof state === 'object' ? state.from : undefined;
  if (typeof from !== 'string' || !from.startsWith('/dashboard')) return '';
  // "/dashboardx" is no page of ours; "/dashboard", "/dashboard/..." and "/dashboard?..." are.
  const rest = from.slice('/dashboard'.length);
  return rest === '' || rest.startsWith('/') || rest.startsWith('?') ? from : '';
}

export function stateText(state, name) {
  const value = state && typeof state === 'object' ? state[name] : undefined;
  return typeof value === 'string' ? value : '';
}
