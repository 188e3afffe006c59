// Browser-test harness of the dashboard, shared by every page test.
//
// It runs the real program: startInstallation() copies this build's
// `tarnwick-server` and `libtarnwick-dashboard.so` into a temporary
// installation (portable layout: bin/, config/config.json on a free loopback
// port, home/ as HOME and XDG_DATA_HOME), starts `tarnwick-server service`
// there and reads the owner token from data/owner.json, so tests seed through
// the server's own API. openPage() drives Debian's chromium through
// playwright-core and watches the page: every request is logged, and
// assertClean() fails on a page error, a Content-Security-Policy violation
// (listener set before any page script, and "Refused to" console lines), a
// failed request, a reply of 400 or more that the test did not allow, and any
// console error except the browser's "Failed to load resource" line for an
// allowed reply. Requests cut off by a navigation that followed them are not
// failures.
//
// Environment (set by CTest, see dashboard/CMakeLists.txt):
//   TARNWICK_SERVER_PROGRAM     the built tarnwick-server
//   TARNWICK_DASHBOARD_LIBRARY  the built libtarnwick-dashboard.so
//   TARNWICK_CHROMIUM           chromium to drive (default: `chromium` on PATH)
//   TARNWICK_SCREENSHOT_DIR     where watch.screenshot() writes (optional)
//
// startInstallation({ listenHost, tls }) can also start a server that
// listens on another loopback address (such as 127.0.0.2) over HTTPS with a
// throwaway self-signed certificate made by `openssl` for that address; its
// API calls here verify the server against that certificate, and a browser
// context opened on it ignores certificate errors.
//
// The login throttle of an installation is shared by every caller for 60
// seconds: a test that runs into it belongs last in its installation, or in
// one of its own.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const API_BASE = '/g7c5f3b81d6e2';
const START_LIMIT_MS = 60000;
const STOP_LIMIT_MS = 15000;
const BIND_ATTEMPTS = 4;

function findOnPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

export const chromiumPath = process.env.TARNWICK_CHROMIUM || findOnPath('chromium');

// Why the browser tests cannot run here, or false when they can.
export function skipReason() {
  if (!chromiumPath) return 'no chromium (scripts/setup browser installs it)';
  for (const name of ['TARNWICK_SERVER_PROGRAM', 'TARNWICK_DASHBOARD_LIBRARY']) {
    if (!process.env[name] || !fs.existsSync(process.env[name])) return `${name} does not name a built file`;
  }
  return false;
}

function freePort(host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, host, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function configText(port, listenHost, tls) {
  return `${JSON.stringify({
    product: 'tarnwick',
    mode: 'client_server',
    serverUrl: null,
    serverToken: null,
    serverCaFile: null,
    listener: { host: listenHost, port },
    tls: tls ? { certificate: tls.certificate, privateKey: tls.privateKey } : { certificate: null, privateKey: null },
    storage: { maximumMiB: 1024, retentionDays: 90 },
    watcher: { idleTimeoutMs: 900000 },
    agent: { approvalWaitMs: 0 },
  }, null, 2)}\n`;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A self-signed certificate for one IP address, valid for two days, with
// its key (owner-only, as the server demands) in `folder`.
function selfSignedCertificate(folder, address) {
  const certificate = path.join(folder, 'certificate.pem');
  const privateKey = path.join(folder, 'private-key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', privateKey, '-out', certificate, '-days', '2', '-subj', `/CN=${address}`,
    '-addext', `subjectAltName=IP:${address}`], { stdio: 'ignore' });
  fs.chmodSync(privateKey, 0o600);
  return { certificate, privateKey, pem: fs.readFileSync(certificate, 'utf8') };
}

// One HTTP(S) request; `ca` pins the certificate an HTTPS server must show.
function request(url, { method = 'GET', headers = {}, body, ca } = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const client = target.protocol === 'https:' ? https : http;
    const sent = { ...headers };
    // A sized body: the server reads no chunked uploads.
    if (body !== undefined) sent['content-length'] = String(Buffer.byteLength(body));
    const outgoing = client.request(target, { method, headers: sent, ca }, (reply) => {
      const chunks = [];
      reply.on('data', (chunk) => chunks.push(chunk));
      reply.on('end', () => {
        const replyHeaders = new Headers();
        for (const [name, value] of Object.entries(reply.headers)) {
          for (const one of Array.isArray(value) ? value : [value]) replyHeaders.append(name, one);
        }
        resolve({ status: reply.statusCode, text: Buffer.concat(chunks).toString('utf8'), headers: replyHeaders });
      });
      reply.on('error', reject);
    });
    outgoing.on('error', reject);
    if (body !== undefined) outgoing.write(body);
    outgoing.end();
  });
}

// Whatever a test file leaves running or lying around when it ends, even
// by an exception, goes with it.
const liveInstallations = new Set();
process.on('exit', () => {
  for (const installation of liveInstallations) {
    if (installation.child && installation.child.exitCode === null) installation.child.kill('SIGKILL');
    fs.rmSync(installation.root, { recursive: true, force: true });
  }
});

// A running `tarnwick-server service` in its own temporary installation.
export class Installation {
  constructor(root, { listenHost = '127.0.0.1', tls = null } = {}) {
    this.root = root;
    this.listenHost = listenHost;
    this.tls = tls;
    this.port = 0;
    this.child = null;
    this.log = '';
    this.ownerToken = '';
  }

  get origin() {
    return `${this.tls ? 'https' : 'http'}://${this.listenHost}:${this.port}`;
  }

  async launch() {
    for (let attempt = 1; ; attempt += 1) {
      this.port = await freePort(this.listenHost);
      fs.writeFileSync(path.join(this.root, 'config', 'config.json'), configText(this.port, this.listenHost, this.tls), { mode: 0o600 });
      this.log = '';
      const home = path.join(this.root, 'home');
      this.child = spawn(path.join(this.root, 'bin', 'tarnwick-server'), ['service'], {
        cwd: this.root,
        env: { ...process.env, HOME: home, XDG_DATA_HOME: home },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      this.child.stdout.on('data', (chunk) => { this.log += chunk; });
      this.child.stderr.on('data', (chunk) => { this.log += chunk; });
      const exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve({ code, signal })));
      this.exited = exited;
      const deadline = Date.now() + START_LIMIT_MS;
      let ended = null;
      exited.then((result) => { ended = result; });
      while (Date.now() < deadline && !ended) {
        try {
          const reply = await request(`${this.origin}/health`, { ca: this.tls?.pem });
          if (reply.status === 200) {
            this.ownerToken = JSON.parse(fs.readFileSync(path.join(this.root, 'data', 'owner.json'), 'utf8')).token;
            return;
          }
        } catch {
          // not listening yet
        }
        await sleep(50);
      }
      if (!ended) await this.stop();
      if (this.log.includes('could not bind') && attempt < BIND_ATTEMPTS) continue;
      throw new Error(`service did not come up: ${this.log}`);
    }
  }

  // One API call as the owner (bearer token). Returns {status, body, headers};
  // body is the parsed JSON, or the text when it is not JSON.
  async api(route, { method = 'GET', query, body, headers = {}, owner = true } = {}) {
    const search = query ? `?${new URLSearchParams(query)}` : '';
    const init = { method, headers: { ...headers }, ca: this.tls?.pem };
    if (owner) init.headers.authorization = `Bearer ${this.ownerToken}`;
    if (body !== undefined) {
      init.headers['content-type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const reply = await request(`${this.origin}${API_BASE}/${route}${search}`, init);
    const { text } = reply;
    let parsed = text;
    try {
      parsed = text ? JSON.parse(text) : null;
    } catch {
      // kept as text
    }
    return { status: reply.status, body: parsed, headers: reply.headers };
  }

  // Whether the server has a route (anything but 404 route_not_found).
  async hasRoute(route, method = 'GET') {
    const reply = await this.api(route, { method, body: method === 'GET' ? undefined : {} });
    return !(reply.status === 404 && reply.body && reply.body.code === 'route_not_found');
  }

  // The routes of `names` this server does not have yet (a 404
  // route_not_found for the owner), so pages that read them can be tested
  // before every route has landed.
  async absentRoutes(names) {
    const absent = [];
    for (const name of names) {
      if (!(await this.hasRoute(name))) absent.push(name);
    }
    return absent;
  }

  // Creates a project as the owner; returns its id and its project key.
  async createProject(name, members = {}) {
    const reply = await this.api('adminProjectCreate', {
      method: 'POST', body: { name, status: 'active', languagePacks: [], ...members },
    });
    assert.equal(reply.status, 200, `project create: ${JSON.stringify(reply.body)}`);
    return { id: reply.body.id, projectKey: reply.body.projectKey };
  }

  // Sends receipts of `project` ({id, projectKey}) through "receiptIngest"
  // with its project key, as a client tool does.
  async ingestReceipts(project, receipts) {
    const reply = await this.api('receiptIngest', {
      method: 'POST', headers: { 'x-tarnwick-project-key': project.projectKey }, body: { projectId: project.id, receipts },
    });
    assert.equal(reply.status, 200, `receipt ingest: ${JSON.stringify(reply.body)}`);
    return reply.body;
  }

  // The one-time setup code the service keeps in data/dashboard-setup.json
  // while no dashboard password is set, or null when there is none.
  setupCode() {
    try {
      return JSON.parse(fs.readFileSync(path.join(this.root, 'data', 'dashboard-setup.json'), 'utf8')).setupCode;
    } catch (error) {
      if (error.code === 'ENOENT') return null;
      throw error;
    }
  }

  // Runs `tarnwick-server dashboard` as the owner does and returns the
  // address its dashboard.html sends the browser to (the link's target).
  dashboardAddress() {
    const home = path.join(this.root, 'home');
    execFileSync(path.join(this.root, 'bin', 'tarnwick-server'), ['dashboard'], {
      cwd: this.root, env: { ...process.env, HOME: home, XDG_DATA_HOME: home }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    const page = fs.readFileSync(path.join(this.root, 'dashboard.html'), 'utf8');
    const link = /<a href="([^"]*)">Continue<\/a>/.exec(page);
    assert.ok(link, `dashboard.html names no address: ${page}`);
    return link[1].replaceAll('&quot;', '"').replaceAll('&lt;', '<').replaceAll('&amp;', '&');
  }

  // Sets the dashboard password as the owner (the bearer token is the
  // owner's proof; the page's own setup with the setup code is tested in
  // signin.browser.test.mjs).
  async setPassword(password) {
    const reply = await this.api('dashboard/password/setup', {
      method: 'POST', body: { password }, headers: { origin: this.origin },
    });
    assert.equal(reply.status, 200, `password setup: ${JSON.stringify(reply.body)}`);
  }

  async resetPassword() {
    const reply = await this.api('dashboard/password/reset', { method: 'POST', body: {} });
    assert.equal(reply.status, 200, `password reset: ${JSON.stringify(reply.body)}`);
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), STOP_LIMIT_MS);
    await this.exited;
    clearTimeout(timer);
  }

  async remove() {
    await this.stop();
    fs.rmSync(this.root, { recursive: true, force: true });
    liveInstallations.delete(this);
  }
}

// A fresh installation with its service running: on `listenHost` (a
// loopback address), over HTTPS with a certificate of its own when `tls`.
export async function startInstallation({ listenHost = '127.0.0.1', tls = false } = {}) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'tarnwick-browser-')));
  for (const folder of ['bin', 'config', 'home']) fs.mkdirSync(path.join(root, folder), { mode: 0o700 });
  const library = process.env.TARNWICK_DASHBOARD_LIBRARY;
  fs.copyFileSync(process.env.TARNWICK_SERVER_PROGRAM, path.join(root, 'bin', 'tarnwick-server'));
  fs.chmodSync(path.join(root, 'bin', 'tarnwick-server'), 0o700);
  fs.copyFileSync(library, path.join(root, 'bin', path.basename(library)));
  const installation = new Installation(root, {
    listenHost,
    tls: tls ? selfSignedCertificate(path.join(root, 'config'), listenHost) : null,
  });
  liveInstallations.add(installation);
  try {
    await installation.launch();
  } catch (error) {
    await installation.remove();
    throw error;
  }
  return installation;
}

// The routes every signed-in page needs: without them no test can sign in.
export const SIGN_IN_ROUTES = ['dashboard/password/status'];

// A skip reason naming those of `needed` that are among the `absent`
// routes, or false when none is.
export function missingRoutes(absent, needed) {
  const missing = needed.filter((route) => absent.includes(route));
  return missing.length > 0 && `the server has no ${missing.join(', ')} yet`;
}

// The installation of one test file: started, and asked which of the
// sign-in routes and of `otherRoutes` it lacks. `skip` is false, or why the
// file's tests cannot run here (then no installation is left running).
export async function testInstallation(otherRoutes = [], options = {}) {
  const unusable = skipReason();
  if (unusable) return { installation: null, absent: [], skip: unusable };
  const installation = await startInstallation(options);
  const absent = await installation.absentRoutes([...SIGN_IN_ROUTES, ...otherRoutes]);
  const skip = missingRoutes(absent, SIGN_IN_ROUTES);
  if (skip) await installation.remove();
  return { installation: skip ? null : installation, absent, skip };
}

// Debian's chromium, headless, without the background traffic this closed
// network refuses.
export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

function routeOf(url) {
  const { pathname } = new URL(url);
  return pathname.startsWith(`${API_BASE}/`) ? pathname.slice(API_BASE.length + 1) : null;
}

function matchesRule(rule, entry) {
  if (rule.status !== undefined && rule.status !== entry.status) return false;
  if (rule.route !== undefined && rule.route !== entry.route) return false;
  if (rule.path !== undefined && rule.path !== new URL(entry.url).pathname) return false;
  if (rule.method !== undefined && rule.method !== entry.method) return false;
  return true;
}

// One browser context and page under watch.
export class PageWatch {
  constructor(installation, context, page) {
    this.installation = installation;
    this.context = context;
    this.page = page;
    this.requests = [];
    this.problems = [];
    this.allowed = [];
    this.consoleErrors = [];
    this.navigations = 0;
    const byRequest = new Map();
    page.on('request', (request) => {
      const entry = {
        method: request.method(),
        url: request.url(),
        route: routeOf(request.url()),
        resourceType: request.resourceType(),
        headers: request.headers(),
        postData: request.postData(),
        pageUrl: request.frame().url(),
        status: null,
        failure: null,
        navigationsBefore: this.navigations,
      };
      byRequest.set(request, entry);
      this.requests.push(entry);
    });
    page.on('response', (response) => {
      const entry = byRequest.get(response.request());
      if (entry) entry.status = response.status();
    });
    page.on('requestfailed', (request) => {
      const entry = byRequest.get(request);
      if (entry) entry.failure = request.failure()?.errorText || 'failed';
    });
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) this.navigations += 1;
    });
    page.on('pageerror', (error) => this.problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      const text = message.text();
      if (/Refused to/.test(text)) this.problems.push(`CSP: ${text}`);
      else if (message.type() === 'error') this.consoleErrors.push({ text, url: message.location()?.url || '' });
    });
  }

  // Allows replies of 400 or more that match every member given:
  // {status, route (the API route name), path, method}.
  allow(rule) {
    this.allowed.push(rule);
    return this;
  }

  // The 404 route_not_found replies of routes the server does not have yet.
  allowAbsent(routes) {
    for (const route of routes) this.allow({ status: 404, route });
    return this;
  }

  // The 401 the boot gets when it asks for a session that is not there.
  allowSignedOutBoot() {
    return this.allow({ status: 401, route: 'auth/session', method: 'GET' });
  }

  goto(pathname, options) {
    return this.page.goto(`${this.installation.origin}${pathname}`, options);
  }

  pathname() {
    return new URL(this.page.url()).pathname;
  }

  // Requests under the API base path, optionally after the given index of
  // the log.
  apiRequests(from = 0) {
    return this.requests.slice(from).filter((entry) => entry.route !== null);
  }

  // The API requests of the boot module: it sends no header of its own, so
  // neither the API client's Accept nor any x-tarnwick- header.
  bootRequests() {
    return this.apiRequests().filter((entry) => !isClientRequest(entry));
  }

  // The API requests of the dashboard's API client.
  clientRequests() {
    return this.apiRequests().filter(isClientRequest);
  }

  scriptRequests() {
    return this.requests.filter((entry) => entry.resourceType === 'script' || new URL(entry.url).pathname.endsWith('.js'));
  }

  // Signs this context in with the dashboard password (the cookies land in
  // the context), without going through the page.
  async signIn(password) {
    const { origin } = this.installation;
    const reply = await this.context.request.post(`${origin}${API_BASE}/dashboard/password/login`, {
      headers: { origin, 'content-type': 'application/json' },
      data: { password },
      ignoreHTTPSErrors: Boolean(this.installation.tls),
    });
    assert.equal(reply.status(), 200, `sign-in: ${await reply.text()}`);
  }

  // Makes the browser itself refuse this page's clipboard writes (as a user
  // who turned the permission off would). The refusal lasts while its CDP
  // session does, so that stays open with the page.
  async denyClipboardWrites() {
    const cdp = await this.context.newCDPSession(this.page);
    const { targetInfo } = await cdp.send('Target.getTargetInfo');
    await cdp.send('Browser.setPermission', {
      permission: { name: 'clipboard-write' }, setting: 'denied', origin: this.installation.origin, browserContextId: targetInfo.browserContextId,
    });
  }

  // The clipboard's text (the context needs the "clipboard-read" permission).
  clipboardText() {
    return this.page.evaluate(() => navigator.clipboard.readText());
  }

  async cookie(name) {
    const cookies = await this.context.cookies(this.installation.origin);
    return cookies.find((cookie) => cookie.name === name) || null;
  }

  async screenshot(name) {
    const folder = process.env.TARNWICK_SCREENSHOT_DIR;
    if (!folder) return;
    fs.mkdirSync(folder, { recursive: true });
    await this.page.screenshot({ path: path.join(folder, `${name}.png`) });
  }

  // Everything the watch holds against the page so far.
  findings() {
    const findings = [...this.problems];
    const allowedUrls = new Set();
    for (const entry of this.requests) {
      if (entry.failure) {
        const cutByNavigation = /ERR_ABORTED/.test(entry.failure) && this.navigations > entry.navigationsBefore;
        if (!cutByNavigation) findings.push(`failed request: ${entry.method} ${entry.url} (${entry.failure})`);
      }
      if (entry.status !== null && entry.status >= 400) {
        if (this.allowed.some((rule) => matchesRule(rule, entry))) allowedUrls.add(entry.url);
        else findings.push(`unexpected ${entry.status}: ${entry.method} ${entry.url}`);
      }
    }
    for (const { text, url } of this.consoleErrors) {
      if (/^Failed to load resource/.test(text) && allowedUrls.has(url)) continue;
      findings.push(`console error: ${text}${url ? ` (${url})` : ''}`);
    }
    return findings;
  }

  assertClean() {
    assert.deepEqual(this.findings(), [], 'the page ran into problems');
  }

  // assertClean(), then the context is closed whatever it found.
  async closeClean() {
    try {
      this.assertClean();
    } finally {
      await this.close();
    }
  }

  close() {
    return this.context.close();
  }
}

// A new context and page on `installation`. Options: viewport, the
// playwright context options in `context`, and `initScripts` (functions or
// texts run in every document before its own scripts).
export async function openPage(browser, installation, { viewport = { width: 1280, height: 800 }, context = {}, initScripts = [] } = {}) {
  // A throwaway certificate is not one the browser can trust.
  const certificate = installation.tls ? { ignoreHTTPSErrors: true } : {};
  const browserContext = await browser.newContext({ viewport, ...certificate, ...context });
  let watch = null;
  await browserContext.exposeBinding('__tarnwickReportViolation', (_source, text) => {
    if (watch) watch.problems.push(`CSP violation: ${text}`);
  });
  await browserContext.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__tarnwickReportViolation(`${event.violatedDirective} ${event.blockedURI} ${event.sourceFile}:${event.lineNumber}`);
    });
  });
  for (const script of initScripts) await browserContext.addInitScript(script);
  const page = await browserContext.newPage();
  watch = new PageWatch(installation, browserContext, page);
  return watch;
}

// The hooks of a page-test suite, registered by calling this inside its
// describe(): chromium starts and the dashboard password is set before the
// cases; afterwards chromium closes and the installation is removed. Its
// signedInPage(options) opens a page under watch (openPage's options)
// that allows the 404s of the `absent` routes and is signed in.
export function browserSuite(installation, password, { absent = [] } = {}) {
  const suite = { browser: null };
  before(async () => {
    suite.browser = await launchBrowser();
    await installation.setPassword(password);
  });
  after(async () => {
    await suite.browser?.close();
    await installation?.remove();
  });
  suite.signedInPage = (options = {}) => signedInPage(suite.browser, installation, password, { ...options, absent });
  return suite;
}

// Resolves once the field of `locator` shows `value`, and fails naming what
// it showed instead. A field that a page fills from its load keeps its
// first value for a moment after the rest of the loaded page shows.
export async function fieldShows(locator, value, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let shown = await locator.inputValue();
  while (shown !== value && Date.now() < deadline) {
    await sleep(25);
    shown = await locator.inputValue();
  }
  assert.equal(shown, value);
}

// Resolves once `predicate(entry)` holds for a request in the log, from its
// entry `from` on (what an action sends: the log's length before it), and
// that request has been answered or has failed.
export async function waitForRequest(watch, predicate, { from = 0, timeout = 10000 } = {}) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const found = watch.requests.slice(from).find(predicate);
    if (found && (found.status !== null || found.failure)) return found;
    await sleep(25);
  }
  throw new Error('the expected request was not made');
}

function isClientRequest(entry) {
  return entry.headers.accept === 'application/json' || Object.keys(entry.headers).some((name) => name.startsWith('x-tarnwick-'));
}

// The header rules of the dashboard's API client, checked on one logged
// request; returns the broken rules.
export function clientHeaderFaults(entry, csrfCookie) {
  const faults = [];
  const headers = entry.headers;
  const label = `${entry.method} ${entry.route}`;
  if (headers['x-tarnwick-client-version'] !== undefined) faults.push(`${label}: x-tarnwick-client-version sent`);
  if (entry.method === 'GET') {
    if (headers['x-tarnwick-csrf'] !== undefined) faults.push(`${label}: CSRF header on a GET`);
    if (entry.postData) faults.push(`${label}: body on a GET`);
  } else if (csrfCookie !== null && headers['x-tarnwick-csrf'] !== csrfCookie) {
    faults.push(`${label}: CSRF header does not repeat the cookie`);
  }
  if (headers['x-tarnwick-client'] !== 'tarnwick-web') faults.push(`${label}: x-tarnwick-client`);
  const surface = new URL(entry.pageUrl).pathname.startsWith('/dashboard') ? 'dashboard' : 'site';
  if (headers['x-tarnwick-client-surface'] !== surface) faults.push(`${label}: x-tarnwick-client-surface ${headers['x-tarnwick-client-surface']}`);
  if (!/^[0-9a-f]{32}$/.test(headers['x-tarnwick-request-id'] || '')) faults.push(`${label}: request id ${headers['x-tarnwick-request-id']}`);
  if (headers.accept !== 'application/json') faults.push(`${label}: accept ${headers.accept}`);
  return faults;
}

// A page of `installation` signed in with the dashboard password, the 404s
// of the routes the server does not have yet (`absent`) allowed. The other
// options go to openPage().
export async function signedInPage(browser, installation, password, { absent = [], ...options } = {}) {
  const watch = await openPage(browser, installation, options);
  watch.allowAbsent(absent);
  await watch.signIn(password);
  return watch;
}

// The list routes of the project pages: each request must carry `pageSize`.
export const LIST_ROUTES = Object.freeze(['adminReceipts', 'adminDecisions', 'responsesList', 'adminTasks', 'adminContext',
  'adminContextTree', 'adminProjectMemory']);

// Ends a page's test: every list request carried `pageSize`, and the page
// ran clean (assertClean); the context is closed either way.
export async function finishListPage(watch, routes = LIST_ROUTES) {
  try {
    const unpaged = watch.clientRequests()
      .filter((entry) => routes.includes(entry.route) && !new URL(entry.url).searchParams.has('pageSize'))
      .map((entry) => `${entry.method} ${entry.url}`);
    assert.deepEqual(unpaged, [], 'list requests without pageSize');
    watch.assertClean();
  } finally {
    await watch.close();
  }
}

// axe-core (a dev dependency of the dashboard), read once and injected into
// the page under test by accessibilityViolations().
let axeSource = null;

// The rules whose violations an accessibility check reports whatever their
// impact.
export const NAMED_AXE_RULES = Object.freeze(['label-content-name-mismatch', 'scrollable-region-focusable', 'color-contrast',
  'landmark-one-main', 'heading-order']);

// Runs axe-core on the page of `watch` as it stands and returns its
// violations that are serious or critical, or of a rule in `named`, each as
// {rule, impact, targets} (at most five targets, by CSS selector). The
// script goes in through the debugging protocol, so the page's own content
// policy neither blocks it nor reports it.
export async function accessibilityViolations(watch, { named = NAMED_AXE_RULES } = {}) {
  axeSource ??= fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await watch.page.evaluate(() => typeof window.axe === 'object'))) await watch.page.evaluate(axeSource);
  const violations = await watch.page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((violation) => ({
      rule: violation.id,
      impact: violation.impact,
      targets: violation.nodes.slice(0, 5).map((node) => node.target.join(' ')),
    }));
  });
  return violations.filter((violation) => violation.impact === 'serious' || violation.impact === 'critical' || named.includes(violation.rule));
}
