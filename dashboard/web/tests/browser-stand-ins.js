// The few browser globals the API modules touch, for node --test: a window
// with its location, a cookie jar behind document.cookie, and a fetch that
// records each call and answers from a queue.

export function installBrowser({ origin = 'http://127.0.0.1:47770', pathname = '/dashboard' } = {}) {
  const jar = new Map();
  const navigations = [];
  const calls = [];
  const replies = [];
  globalThis.window = {
    location: {
      origin,
      pathname,
      assign(url) {
        navigations.push(url);
      },
    },
  };
  globalThis.document = {
    get cookie() {
      return [...jar].map(([name, value]) => `${name}=${value}`).join('; ');
    },
    set cookie(text) {
      const [pair, ...attributes] = text.split(';');
      const at = pair.indexOf('=');
      const name = pair.slice(0, at).trim();
      if (attributes.some((attribute) => /^\s*max-age=0\s*$/i.test(attribute))) jar.delete(name);
      else jar.set(name, pair.slice(at + 1).trim());
    },
  };
  globalThis.fetch = async (url, init) => {
    calls.push({ url, init });
    const next = replies.shift();
    if (!next) throw new Error(`unexpected request to ${url}`);
    if (next instanceof Error) throw next;
    if (next.wait) await next.wait;
    return {
      status: next.status ?? 200,
      text: async () => (typeof next.body === 'string' ? next.body : JSON.stringify(next.body)),
    };
  };
  return {
    jar,
    calls,
    navigations,
    location: globalThis.window.location,
    // Queues one reply: {status, body} (a body that is not a string is sent as JSON).
    reply(status, body) {
      replies.push({ status, body });
    },
    replyLater(status, body) {
      let release;
      const wait = new Promise((resolve) => {
        release = resolve;
      });
      replies.push({ status, body, wait });
      return release;
    },
    fail(error = new TypeError('Failed to fetch')) {
      replies.push(error);
    },
    pending: () => replies.length,
  };
}
