// One API call: the method and project-key gates, the URL with its query,
// the headers every dashboard request carries, and the reading of the reply.
import { API_BASE_PATH, apiEntry } from './catalogue.js';
import { CSRF_COOKIE, readCookie } from './cookies.js';
import { ApiRequestError } from './errors.js';

// Sent as x-tarnwick-client-version when set; this build has none.
const CLIENT_VERSION = '';

function hasHeader(headers, name) {
  const lower = name.toLowerCase();
  return Object.keys(headers).some((key) => key.toLowerCase() === lower);
}

function setDefault(headers, name, value) {
  if (!hasHeader(headers, name)) headers[name] = value;
}

// 32 hex characters from a random UUID, or the time in base 36 and 12 random
// base-36 characters where the browser has no randomUUID.
export function requestId(cryptoObject = globalThis.crypto) {
  if (cryptoObject && typeof cryptoObject.randomUUID === 'function') {
    return cryptoObject.randomUUID().replace(/-/g, '');
  }
  let tail = '';
  while (tail.length < 12) tail += Math.floor(Math.random() * 36).toString(36);
  return Date.now().toString(36) + tail;
}

// The query text ("" or "?a=1&b=2"); arrays repeat their name, null and
// undefined are left out, `true` is sent as "true".
export function queryString(query) {
  if (!query) return '';
  const parts = [];
  for (const [name, raw] of Object.entries(query)) {
    for (const value of Array.isArray(raw) ? raw : [raw]) {
      if (value === null || value === undefined) continue;
      parts.push(`${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
    }
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

// The body text of a reply: null when blank, the parsed value for JSON text,
// else the text itself.
export function parseReplyText(text) {
  if (text === null || text === undefined || String(text).trim() === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function failedValue(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && value.ok === false;
}

// Calls `entry` (a catalogue entry or its short name). Options: method,
// query, body, headers, token, apiKey, projectKey, credentials, signal,
// keepalive. Resolves with the reply's value; rejects with ApiRequestError.
export async function apiRequest(entryOrName, options = {}) {
  const entry = apiEntry(entryOrName);
  const method = String(options.method || entry.defaultMethod).toUpperCase();
  if (!entry.methods.includes(method)) {
    throw new ApiRequestError(`${method} is not allowed for ${entry.name}`, {
      status: 405, code: 'method_not_allowed', payload: { allowed: [...entry.methods] },
    });
  }
  if (entry.requiresProjectKey && !options.projectKey) {
    throw new ApiRequestError('Project key required', { status: 401, code: 'project_key_required' });
  }

  const location = globalThis.window?.location;
  const url = `${location?.origin ?? ''}${API_BASE_PATH}${entry.path}${queryString(options.query)}`;
  const isGet = method === 'GET';
  const sendsBody = !isGet && options.body !== undefined;
  const headers = { ...(options.headers || {}) };
  setDefault(headers, 'Accept', 'application/json');
  if (sendsBody) setDefault(headers, 'Content-Type', 'application/json');
  const hasCredentials = Boolean(options.token || options.apiKey || options.projectKey);
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  if (options.apiKey) headers['x-tarnwick-api-key'] = options.apiKey;
  if (options.projectKey) headers['x-tarnwick-project-key'] = options.projectKey;
  if (!isGet) {
    const csrf = readCookie(CSRF_COOKIE);
    if (csrf !== null) setDefault(headers, 'x-tarnwick-csrf', csrf);
  }
  if (entry.requiresAuth || hasCredentials || !isGet) {
    setDefault(headers, 'x-tarnwick-client', 'tarnwick-web');
    setDefault(headers, 'x-tarnwick-client-surface', String(location?.pathname ?? '').startsWith('/dashboard') ? 'dashboard' : 'site');
    setDefault(headers, 'x-tarnwick-request-id', requestId());
    if (CLIENT_VERSION) setDefault(headers, 'x-tarnwick-client-version', CLIENT_VERSION);
  }

  const init = { method, headers, credentials: options.credentials || 'include' };
  if (sendsBody) init.body = JSON.stringify(options.body);
  if (options.signal) init.signal = options.signal;
  if (options.keepalive) init.keepalive = true;

  // A request the caller aborted stays an abort; any other failure to get
  // the reply means the server could not be reached.
  let response;
  let text;
  try {
    response = await fetch(url, init);
    text = await response.text();
  } catch (error) {
    if (error && error.name === 'AbortError') throw error;
    throw ApiRequestError.unreachable();
  }
  const value = parseReplyText(text);
  if (response.status < 200 || response.status > 299 || failedValue(value)) {
    throw ApiRequestError.fromReply(response.status, value);
  }
  return value;
}
