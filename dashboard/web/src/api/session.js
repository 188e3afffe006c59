// The browser session as the page sees it: the cached "auth/session" reply,
// the request every page makes through it, and the two ways a session ends
// (sign-out, or a 401 anywhere), which both load "/login" again.
import { CSRF_COOKIE, clearCsrfCookie, readCookie } from './cookies.js';
import { ApiRequestError } from './errors.js';
import { isObject } from './normalise.js';
import { apiRequest } from './request.js';

let cachedSession = null;
let sessionInFlight = null;

function accepted(reply) {
  return isObject(reply) && reply.ok === true && isObject(reply.account) && Object.keys(reply.account).length > 0;
}

// The reply as the page keeps it: the credential it echoes (`token`,
// `account.apiKey`) is dropped, since nothing here may read it.
function withoutSecrets(reply) {
  const copy = (object, secret) => Object.fromEntries(Object.entries(object).filter(([name]) => name !== secret));
  return { ...copy(reply, 'token'), account: copy(reply.account, 'apiKey') };
}

export function cachedSessionReply() {
  return cachedSession;
}

export function clearSessionCache() {
  cachedSession = null;
}

// The session, from the cache or from one "auth/session" request shared by
// every concurrent caller; null when there is none or the request failed.
export function loadSession() {
  if (cachedSession) return Promise.resolve(cachedSession);
  if (sessionInFlight) return sessionInFlight;
  sessionInFlight = apiRequest('session', { method: 'GET' })
    .then((reply) => {
      cachedSession = accepted(reply) ? withoutSecrets(reply) : null;
      return cachedSession;
    }, () => {
      cachedSession = null;
      return null;
    })
    .finally(() => {
      sessionInFlight = null;
    });
  return sessionInFlight;
}

// The pages whose session has already expired: a page whose requests run
// side by side can get several 401 replies, and a second navigation to the
// sign-in page would only cut off the first.
const expiredPages = new WeakSet();

// Ends the page's view of the session and loads "/login?<reason>=1".
export function redirectToLogin(reason) {
  clearSessionCache();
  clearCsrfCookie();
  const page = globalThis.window;
  if (reason === 'expired') {
    if (expiredPages.has(page)) return;
    expiredPages.add(page);
  }
  page.location.assign(`/login?${encodeURIComponent(reason)}=1`);
}

// apiRequest for a signed-in page: without a session it redirects and sends
// nothing; a 401 reply ends the session. The error reaches the caller either way.
export async function signedInRequest(entry, options = {}) {
  if (readCookie(CSRF_COOKIE) === null && !cachedSession) {
    const session = await loadSession();
    if (!session) {
      redirectToLogin('expired');
      throw new ApiRequestError('Authentication required', { status: 401, code: 'authentication_required' });
    }
  }
  try {
    return await apiRequest(entry, options);
  } catch (error) {
    if (error instanceof ApiRequestError && error.status === 401) redirectToLogin('expired');
    throw error;
  }
}

// Signs out: waits for the "logout" reply (or its failure), so the next boot
// finds the session gone, then loads the sign-in page.
export async function signOut() {
  clearSessionCache();
  try {
    await apiRequest('logout', { method: 'POST', body: {}, keepalive: true });
  } catch {
    // Signed out locally all the same.
  }
  redirectToLogin('signedOut');
}

// The e-mail of the signed-in user, else of the account; "" without one.
export function sessionEmail(session) {
  if (!isObject(session)) return '';
  for (const holder of [session.user, session.account]) {
    if (isObject(holder) && typeof holder.email === 'string' && holder.email) return holder.email;
  }
  return '';
}
