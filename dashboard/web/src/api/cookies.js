// The two cookies the page touches: it reads the CSRF cookie the server sets
// at sign-in, and clears it when the session ends. The session cookie itself
// is HttpOnly and never seen here.

export const CSRF_COOKIE = 'tarnwick_csrf';

// The URL-decoded value of a cookie of `document.cookie`, or null.
export function readCookie(name, cookieText = globalThis.document?.cookie ?? '') {
  for (const part of String(cookieText).split(';')) {
    const at = part.indexOf('=');
    if (at < 0) continue;
    if (part.slice(0, at).trim() !== name) continue;
    const value = part.slice(at + 1).trim();
    try {
      return decodeURIComponent(value);
    } catch {
      return value;
    }
  }
  return null;
}

export function clearCsrfCookie() {
  if (globalThis.document) globalThis.document.cookie = `${CSRF_COOKIE}=; Max-Age=0; path=/; SameSite=Lax`;
}

const PROBE_COOKIE = 'tarnwick_cookie_probe';

// Whether the browser keeps cookies for this site: false when it says it
// does not, else a probe cookie written, looked for and deleted again.
export function probeCookies(doc = globalThis.document, nav = globalThis.navigator) {
  try {
    if (!doc || (nav && nav.cookieEnabled === false)) return false;
    doc.cookie = `${PROBE_COOKIE}=1; path=/; SameSite=Lax`;
    const kept = readCookie(PROBE_COOKIE, doc.cookie) === '1';
    doc.cookie = `${PROBE_COOKIE}=; Max-Age=0; path=/; SameSite=Lax`;
    return kept;
  } catch {
    return false;
  }
}
