import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { apiCatalogue, defineEntry } from '../src/api/catalogue.js';
import { ApiRequestError, failureMessage } from '../src/api/errors.js';
import { normaliseKeys } from '../src/api/normalise.js';
import { apiRequest, requestId } from '../src/api/request.js';
import { cachedSessionReply, clearSessionCache, loadSession, signOut, signedInRequest } from '../src/api/session.js';
import { installBrowser } from './browser-stand-ins.js';

let browser;
beforeEach(() => {
  browser = installBrowser();
  clearSessionCache();
});

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected a rejection');
}

function headersOf(call) {
  return Object.fromEntries(Object.entries(call.init.headers).map(([name, value]) => [name.toLowerCase(), value]));
}

describe('failure messages', () => {
  const cases = [
    ['route_not_found wins over the status', 500, { code: 'route_not_found' }, 'That action is unavailable. Please refresh and try again.'],
    ['an Unknown route text in any case', 400, { code: 'x', error: 'UNKNOWN ROUTE: adminThing' }, 'That action is unavailable. Please refresh and try again.'],
    ['500 and above before the codes', 503, { code: 'csrf_required' }, 'Something went wrong. Please try again in a moment.'],
    ['csrf_required on a 200 reply', 200, { ok: false, code: 'csrf_required' }, 'Please refresh and sign in again.'],
    ['method_not_allowed', 405, { code: 'method_not_allowed' }, 'That action is not available from here.'],
    ['400', 400, { code: 'invalid_request' }, 'Please check the form and try again.'],
    ['401', 401, { code: 'local_authorization_required' }, 'Please sign in again to continue.'],
    ['403', 403, null, 'You do not have permission for that action.'],
    ['404', 404, { code: 'record_not_found' }, 'That item could not be found.'],
    ['409', 409, {}, 'That change conflicts with the latest saved version. Refresh and try again.'],
    ['423', 423, {}, 'This account is locked. Please contact support.'],
    ['429', 429, { code: 'try_again_later' }, 'Too many attempts. Please wait a moment and try again.'],
    ['any other status', 418, 'teapot', 'That action could not be completed. Please try again.'],
  ];
  for (const [name, status, payload, message] of cases) {
    test(name, () => assert.equal(failureMessage(status, payload), message));
  }

  test('a failed reply raises ApiRequestError with its code, status and payload', async () => {
    browser.reply(200, { ok: false, code: 'csrf_required', error: 'csrf_required' });
    const error = await rejection(apiRequest('dashboard'));
    assert.ok(error instanceof ApiRequestError);
    assert.equal(error.name, 'ApiRequestError');
    assert.deepEqual([error.message, error.status, error.code], ['Please refresh and sign in again.', 200, 'csrf_required']);
    assert.deepEqual(error.payload, { ok: false, code: 'csrf_required', error: 'csrf_required' });
    browser.reply(502, '<html>bad gateway</html>');
    const plain = await rejection(apiRequest('dashboard'));
    assert.deepEqual([plain.code, plain.status, plain.payload], ['request_failed', 502, '<html>bad gateway</html>']);
  });
  test('a request that gets no reply raises the unreachable sentence; an abort stays an abort', async () => {
    browser.fail();
    const error = await rejection(apiRequest('dashboard'));
    assert.ok(error instanceof ApiRequestError);
    assert.deepEqual([error.message, error.status, error.code, error.payload],
      ['Unable to reach your Tarnwick server. Reload to try again.', 0, 'request_failed', null]);
    const aborted = Object.assign(new Error('The operation was aborted.'), { name: 'AbortError' });
    browser.fail(aborted);
    assert.equal(await rejection(apiRequest('dashboard')), aborted);
  });
});

describe('gates', () => {
  test('a method outside the entry fails before any request', async () => {
    const error = await rejection(apiRequest('dashboard', { method: 'DELETE' }));
    assert.deepEqual([error.message, error.status, error.code], ['DELETE is not allowed for adminDashboard', 405, 'method_not_allowed']);
    assert.deepEqual(error.payload, { allowed: ['GET', 'POST'] });
    assert.equal(browser.calls.length, 0);
  });

  test('an entry that needs a project key fails without one', async () => {
    const entry = defineEntry('decisionTree', { requiresProjectKey: true });
    const error = await rejection(apiRequest(entry));
    assert.deepEqual([error.message, error.status, error.code], ['Project key required', 401, 'project_key_required']);
    assert.equal(browser.calls.length, 0);
    browser.reply(200, { ok: true });
    await apiRequest(entry, { projectKey: 'pk_1' });
    assert.equal(headersOf(browser.calls[0])['x-tarnwick-project-key'], 'pk_1');
  });
});

describe('requests', () => {
  test('the catalogue entry shape', () => {
    const entry = apiCatalogue().session;
    assert.deepEqual({ ...entry, methods: [...entry.methods] }, {
      name: 'auth/session', path: '/auth/session', url: 'http://127.0.0.1:47770/g7c5f3b81d6e2/auth/session',
      methods: ['GET'], defaultMethod: 'GET', requiresAuth: true, requiresProjectKey: false,
    });
    assert.equal(defineEntry('//x', {}, '').path, '/x');
  });

  test('URL and query: arrays repeat, null and undefined are left out', async () => {
    browser.reply(200, { ok: true });
    await apiRequest('receipts', { query: { projectId: 'p 1', page: 2, search: undefined, none: null, tag: ['a', 'b'], flag: true } });
    assert.equal(browser.calls[0].url, 'http://127.0.0.1:47770/g7c5f3b81d6e2/adminReceipts?projectId=p%201&page=2&tag=a&tag=b&flag=true');
  });

  const headerCases = [
    {
      name: 'GET of an authenticated route: client headers, no CSRF, no body',
      entry: 'dashboard', options: { method: 'GET', body: { ignored: true } }, pathname: '/dashboard/projects',
      expect: { accept: 'application/json', 'x-tarnwick-client': 'tarnwick-web', 'x-tarnwick-client-surface': 'dashboard' },
      absent: ['x-tarnwick-csrf', 'content-type'], body: undefined,
    },
    {
      name: 'GET of a public route: no client headers',
      entry: 'passwordStatus', options: {}, pathname: '/login',
      expect: { accept: 'application/json' },
      absent: ['x-tarnwick-client', 'x-tarnwick-client-surface', 'x-tarnwick-request-id', 'x-tarnwick-csrf'], body: undefined,
    },
    {
      name: 'POST of a public route: CSRF and client headers all the same',
      entry: 'passwordLogin', options: { method: 'POST', body: { password: 'x' } }, pathname: '/login',
      expect: { 'content-type': 'application/json', 'x-tarnwick-csrf': 'c s/rf', 'x-tarnwick-client': 'tarnwick-web', 'x-tarnwick-client-surface': 'site' },
      absent: [], body: '{"password":"x"}',
    },
    {
      name: 'headers the caller set are kept',
      entry: 'projectCreate', options: { method: 'POST', body: {}, headers: { Accept: 'text/plain', 'X-Tarnwick-Request-Id': 'mine' } }, pathname: '/dashboard',
      expect: { accept: 'text/plain', 'x-tarnwick-request-id': 'mine' },
      absent: [], body: '{}',
    },
  ];
  for (const item of headerCases) {
    test(item.name, async () => {
      browser.location.pathname = item.pathname;
      browser.jar.set('tarnwick_csrf', 'c%20s%2Frf');
      browser.reply(200, { ok: true });
      await apiRequest(item.entry, item.options);
      const [call] = browser.calls;
      const headers = headersOf(call);
      for (const [name, value] of Object.entries(item.expect)) assert.equal(headers[name], value, name);
      for (const name of item.absent) assert.equal(headers[name], undefined, name);
      assert.equal(headers['x-tarnwick-client-version'], undefined);
      if ('x-tarnwick-client' in headers && !item.expect['x-tarnwick-request-id']) assert.match(headers['x-tarnwick-request-id'], /^[0-9a-f]{32}$/);
      assert.equal(call.init.body, item.body);
      assert.equal(call.init.credentials, 'include');
      assert.equal(Object.keys(call.init.headers).filter((name) => name.toLowerCase() === 'accept').length, 1);
    });
  }

  test('the request id without randomUUID is base 36 time and 12 random characters', () => {
    const id = requestId({});
    assert.match(id, /^[0-9a-z]{13,}$/);
    assert.ok(Math.abs(parseInt(id.slice(0, -12), 36) - Date.now()) < 5000, id);
    assert.match(requestId(), /^[0-9a-f]{32}$/);
  });

  test('blank replies read as null, non-JSON as text', async () => {
    for (const [body, value] of [['', null], ['  \n', null], ['plain words', 'plain words'], ['[1,2]', [1, 2]], ['{"ok":true}', { ok: true }]]) {
      browser.reply(200, body);
      assert.deepEqual(await apiRequest('dashboard'), value, JSON.stringify(body));
    }
  });
});

describe('session', () => {
  const account = { ok: true, token: 'secret', account: { id: 'a', apiKey: 'secret', email: 'o@x' }, user: { email: 'ada@example.com' } };

  test('concurrent callers share one request; the cache keeps no credential', async () => {
    const release = browser.replyLater(200, account);
    const all = Promise.all([loadSession(), loadSession(), loadSession()]);
    release();
    const [first, second, third] = await all;
    assert.equal(browser.calls.length, 1);
    assert.equal(first, second);
    assert.equal(second, third);
    assert.equal(first.token, undefined);
    assert.equal(first.account.apiKey, undefined);
    assert.equal(first.user.email, 'ada@example.com');
    assert.equal(await loadSession(), first);
    assert.equal(browser.calls.length, 1);
  });

  test('a refused or failed session check gives none, and the next call asks again', async () => {
    browser.reply(401, { ok: false, code: 'local_authorization_required' });
    assert.equal(await loadSession(), null);
    browser.reply(200, { ok: true, account: {} });
    assert.equal(await loadSession(), null);
    browser.fail();
    assert.equal(await loadSession(), null);
    assert.equal(browser.calls.length, 3);
  });

  test('signedInRequest without cookie or session redirects and sends nothing', async () => {
    browser.reply(401, { ok: false, code: 'local_authorization_required' });
    const error = await rejection(signedInRequest('dashboard'));
    assert.equal(error.message, 'Authentication required');
    assert.deepEqual(browser.calls.map((call) => call.url.split('/').pop()), ['session']);
    assert.deepEqual(browser.navigations, ['/login?expired=1']);
  });

  test('a 401 reply ends the session: CSRF cookie gone, /login?expired=1', async () => {
    browser.jar.set('tarnwick_csrf', 'abc');
    browser.reply(401, { ok: false, code: 'local_authorization_required' });
    const error = await rejection(signedInRequest('dashboard'));
    assert.equal(error.status, 401);
    assert.equal(browser.jar.has('tarnwick_csrf'), false);
    assert.deepEqual(browser.navigations, ['/login?expired=1']);
    browser.jar.set('tarnwick_csrf', 'abc');
    browser.reply(404, { ok: false, code: 'route_not_found' });
    await rejection(signedInRequest('dashboard'));
    assert.equal(browser.navigations.length, 1, 'other failures do not redirect');
  });

  test('401 replies to requests side by side load /login?expired=1 once', async () => {
    browser.jar.set('tarnwick_csrf', 'abc');
    browser.reply(401, { ok: false, code: 'local_authorization_required' });
    browser.reply(401, { ok: false, code: 'local_authorization_required' });
    const errors = await Promise.all([rejection(signedInRequest('dashboard')), rejection(signedInRequest('insights'))]);
    assert.deepEqual(errors.map((error) => error.status), [401, 401]);
    assert.deepEqual(browser.navigations, ['/login?expired=1']);
  });

  test('signOut waits for the logout reply, then loads /login?signedOut=1', async () => {
    browser.jar.set('tarnwick_csrf', 'abc');
    browser.reply(200, account);
    await loadSession();
    const release = browser.replyLater(200, { ok: true, source: 'sqlite' });
    const done = signOut();
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.deepEqual(browser.navigations, []);
    assert.equal(cachedSessionReply(), null);
    release();
    await done;
    const logout = browser.calls[1];
    assert.equal(logout.init.method, 'POST');
    assert.equal(logout.init.body, '{}');
    assert.equal(logout.init.keepalive, true);
    assert.equal(headersOf(logout)['x-tarnwick-csrf'], 'abc');
    assert.deepEqual(browser.navigations, ['/login?signedOut=1']);
    assert.equal(browser.jar.has('tarnwick_csrf'), false);
    browser.fail();
    await signOut();
    assert.deepEqual(browser.navigations, ['/login?signedOut=1', '/login?signedOut=1']);
  });
});

describe('key normaliser', () => {
  test('toString(name) members and snake_case members', () => {
    assert.deepEqual(normaliseKeys({
      'toString(projectId)': 'p1',
      created_at: 1,
      updated_at: 2,
      updatedAt: 3,
      nested: [{ session_key_hash: 'h' }],
      _private: 4,
    }), {
      projectId: 'p1',
      created_at: 1,
      createdAt: 1,
      updated_at: 2,
      updatedAt: 3,
      nested: [{ session_key_hash: 'h', sessionKeyHash: 'h' }],
      _private: 4,
    });
    assert.deepEqual(normaliseKeys({ id: 'kept', 'toString(id)': 'other' }), { id: 'kept' });
    assert.equal(normaliseKeys(null), null);
    assert.equal(normaliseKeys('text'), 'text');
  });
});
