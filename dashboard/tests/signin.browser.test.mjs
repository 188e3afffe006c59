// Password setup, sign-in, sign-out and the end of a session, in chromium
// against the real server.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  launchBrowser, openPage, startInstallation, testInstallation, waitForRequest,
} from './support/harness.mjs';

const PASSWORD = 'correct horse battery';
// Read by the layouts; may not have landed on this server yet.
const WORKSPACE_ROUTES = ['adminDashboard'];

const { installation, absent, skip } = await testInstallation(WORKSPACE_ROUTES);

function cardTexts(watch) {
  return watch.page.evaluate(() => ({
    heading: document.querySelector('#tarnwick-root h1')?.textContent ?? null,
    paragraph: document.querySelector('#tarnwick-root p')?.textContent ?? null,
    forms: document.querySelectorAll('#tarnwick-root form').length,
    fields: [...document.querySelectorAll('#tarnwick-root input')].map((input) => ({
      id: input.id, name: input.name, type: input.type, autocomplete: input.autocomplete,
      required: input.required, minLength: input.minLength, maxLength: input.maxLength,
    })),
    focused: document.activeElement?.id ?? null,
    loader: Boolean(document.getElementById('tarnwick-boot-loader')),
  }));
}

function statusLine(watch) {
  return watch.page.locator('#tarnwick-root [role="status"]');
}

describe('sign-in card', { skip }, () => {
  let browser;
  // The setup code the first password was set with.
  let usedCode = null;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await installation?.remove();
  });

  test('a fresh root shows only the notice without the setup code', async () => {
    const watch = await openPage(browser, installation);
    watch.allowSignedOutBoot();
    try {
      // The browser is on the server machine, but that alone proves nothing.
      await watch.goto('/dashboard#fragment');
      await watch.page.getByRole('heading', { name: 'Make it yours.' }).waitFor();
      assert.equal(new URL(watch.page.url()).hash, '', 'the fragment is dropped');
      const notice = await cardTexts(watch);
      assert.equal(notice.paragraph, 'Open this dashboard on the server machine to create its password first. Then you can sign in here.');
      assert.deepEqual([notice.forms, notice.fields.length], [0, 0]);
      await watch.page.getByText('On the server machine, run tarnwick-server dashboard and open the page it writes.').waitFor();
      await watch.screenshot('signin-setup-notice');
      const status = watch.apiRequests().find((entry) => entry.route === 'dashboard/password/status');
      assert.equal(status.headers['x-tarnwick-setup-code'], undefined);
      assert.ok(installation.setupCode(), 'the code is still there');
      watch.assertClean();
    } finally {
      await watch.close();
    }
  });

  test('the page that tarnwick-server dashboard writes sets the password, then sign-out and a wrong one', async () => {
    const code = installation.setupCode();
    usedCode = code;
    const address = installation.dashboardAddress();
    assert.equal(address, `${installation.origin}/dashboard#setup=${code}`);
    const watch = await openPage(browser, installation);
    watch.allowSignedOutBoot().allowAbsent(absent);
    try {
      await watch.page.goto(address);
      await watch.page.getByRole('heading', { name: 'Make it yours.' }).waitFor();
      assert.equal(watch.page.url(), `${installation.origin}/dashboard`, 'the code leaves the address bar at once');
      assert.equal(await watch.page.evaluate(() => window.location.href.includes('#setup=')), false);
      const setup = await cardTexts(watch);
      assert.equal(setup.paragraph, 'Create a password for this server’s dashboard.');
      assert.deepEqual(setup.fields, [
        { id: 'dashboard-password', name: 'password', type: 'password', autocomplete: 'new-password', required: true, minLength: 8, maxLength: 1024 },
        { id: 'dashboard-password-confirm', name: 'confirmPassword', type: 'password', autocomplete: 'new-password', required: true, minLength: 8, maxLength: 1024 },
      ]);
      assert.equal(setup.focused, 'dashboard-password');
      assert.equal(setup.loader, false);
      await watch.page.getByText('Use at least 8 characters. Your password stays on this server.').waitFor();
      await watch.screenshot('signin-setup-card');
      assert.deepEqual(watch.scriptRequests().map((entry) => entry.url), [watch.requests.find((entry) => entry.resourceType === 'script').url],
        'the card loads the boot module only');

      // Different passwords: a message, the confirmation focused, nothing sent.
      const before = watch.requests.length;
      await watch.page.getByLabel('Create password').fill(PASSWORD);
      await watch.page.getByLabel('Confirm password').fill(`${PASSWORD}!`);
      await watch.page.getByRole('button', { name: 'Create password & open dashboard' }).click();
      await statusLine(watch).filter({ hasText: 'Those passwords don’t match.' }).waitFor();
      assert.equal(await watch.page.evaluate(() => document.activeElement.id), 'dashboard-password-confirm');
      assert.deepEqual(watch.requests.slice(before), []);

      // Equal ones: only the password is sent, and the dashboard opens.
      await watch.page.getByLabel('Confirm password').fill(PASSWORD);
      await watch.page.getByRole('button', { name: 'Create password & open dashboard' }).click();
      await watch.page.waitForURL(`${installation.origin}/dashboard`);
      const sent = watch.apiRequests().find((entry) => entry.route === 'dashboard/password/setup');
      assert.deepEqual(JSON.parse(sent.postData), { password: PASSWORD });
      assert.equal(sent.headers['content-type'], 'application/json');
      await watch.page.locator('html.mode-desktop').waitFor({ state: 'attached' });
      await watch.page.getByRole('link', { name: 'Overview' }).waitFor();
      // Signed in. The code went with the status and the setup request
      // only, in their header, and into no address.
      const carriers = watch.requests.filter((entry) => entry.headers['x-tarnwick-setup-code'] !== undefined);
      assert.deepEqual(carriers.map((entry) => [entry.route, entry.headers['x-tarnwick-setup-code']]),
        [['dashboard/password/status', code], ['dashboard/password/setup', code]]);
      assert.ok(watch.requests.every((entry) => !entry.url.includes(code)), 'no request address carries the code');
      assert.equal(installation.setupCode(), null, 'a used code is gone');
      assert.equal(await watch.page.evaluate(() => window.location.href.includes('#setup=')), false);
      // The boot reads its session reply to the end: an in-app navigation
      // cuts nothing off, and the page goes quiet.
      await watch.page.getByRole('link', { name: 'Insights' }).click();
      await watch.page.waitForURL(`${installation.origin}/dashboard/insights`);
      await watch.page.waitForLoadState('networkidle', { timeout: 10000 });
      const bootSession = watch.bootRequests().filter((entry) => entry.route === 'auth/session');
      assert.deepEqual(bootSession.map((entry) => [entry.status, entry.failure]).at(-1), [200, null]);

      // Sign out: the logout reply before the sign-in page, no CSRF cookie.
      assert.ok(await watch.cookie('tarnwick_csrf'));
      await watch.page.getByRole('button', { name: 'Sign out' }).click();
      await watch.page.waitForURL(`${installation.origin}/login?signedOut=1`);
      await watch.page.getByRole('heading', { name: 'Welcome back.' }).waitFor();
      assert.equal(await watch.cookie('tarnwick_csrf'), null);
      const logout = watch.apiRequests().find((entry) => entry.route === 'logout');
      assert.equal(logout.status, 200);
      const signIn = await cardTexts(watch);
      assert.equal(signIn.paragraph, 'Sign in to your Tarnwick dashboard.');
      // No minimum length on signing in: a short password is sent and answered like any wrong one.
      assert.deepEqual(signIn.fields.map((field) => [field.id, field.autocomplete, field.minLength, field.maxLength]),
        [['dashboard-password', 'current-password', -1, 1024]]);
      assert.equal(signIn.focused, 'dashboard-password');
      await watch.page.getByText('Your server. Your projects. Your workspace.').waitFor();
      await watch.screenshot('signin-card');

      // A wrong password: the message, and the button enabled again.
      watch.allow({ status: 401, route: 'dashboard/password/login' });
      await watch.page.getByLabel('Password').fill('not the password');
      await watch.page.getByRole('button', { name: 'Sign in' }).click();
      await statusLine(watch).filter({ hasText: 'That password isn’t correct. Try again.' }).waitFor();
      assert.equal(await watch.page.getByRole('button', { name: 'Sign in' }).isEnabled(), true);
      assert.equal(watch.pathname(), '/login');

      // Under 8 characters: the same sentence, not the browser's length message.
      watch.allow({ status: 400, route: 'dashboard/password/login' });
      const tries = watch.apiRequests().filter((entry) => entry.route === 'dashboard/password/login').length;
      await watch.page.getByLabel('Password').fill('short');
      await watch.page.getByRole('button', { name: 'Sign in' }).click();
      await waitForRequest(watch, (entry) => entry.route === 'dashboard/password/login' && entry.postData === JSON.stringify({ password: 'short' }));
      await statusLine(watch).filter({ hasText: 'That password isn’t correct. Try again.' }).waitFor();
      assert.equal(await watch.page.getByLabel('Password').evaluate((input) => input.validationMessage), '');
      assert.equal(watch.apiRequests().filter((entry) => entry.route === 'dashboard/password/login').length, tries + 1);
      assert.equal(await watch.page.getByRole('button', { name: 'Sign in' }).isEnabled(), true);
      watch.assertClean();
    } finally {
      await watch.close();
    }
  });

  test('a password reset ends the session at the next API request', async () => {
    const watch = await openPage(browser, installation, { viewport: { width: 1280, height: 800 } });
    watch.allowAbsent(absent);
    try {
      await watch.signIn(PASSWORD);
      await watch.goto('/dashboard/insights');
      await watch.page.locator('[data-layout="desktop"]').waitFor();
      await waitForRequest(watch, (entry) => entry.route === 'adminDashboard');
      await installation.resetPassword();
      // Crossing into the tablet layout reloads the workspace: the first
      // request after the reset.
      const from = watch.requests.length;
      // The insights page loads its own figures beside the workspace; which
      // of the two answers first (and so ends the session) is up to them,
      // and what the other still sends is cut off by the navigation.
      watch.allow({ status: 401, route: 'adminDashboard' }).allow({ status: 401, route: 'adminInsights' }).allowSignedOutBoot();
      await watch.page.setViewportSize({ width: 1000, height: 700 });
      await watch.page.waitForURL(`${installation.origin}/login?expired=1`);
      await watch.page.getByRole('heading', { name: 'Make it yours.' }).waitFor();
      assert.equal(await watch.cookie('tarnwick_csrf'), null);
      const seen = watch.apiRequests(from).map((entry) => `${entry.route} ${entry.status}`);
      assert.deepEqual(seen.slice(-2), ['auth/session 401', 'dashboard/password/status 200'], seen.join());
      assert.ok(seen.some((line) => /^(adminDashboard|adminInsights) 401$/.test(line)), seen.join());
      assert.ok(seen.slice(0, -2).every((line) => /^(adminDashboard|adminInsights) (401|null)$|^auth\/session null$/.test(line)), seen.join());
      watch.assertClean();
    } finally {
      await watch.close();
    }
  });

  test('after a reset the old code opens nothing; the new page does', async () => {
    assert.ok(usedCode, 'the password was set with a code');
    await installation.resetPassword();
    assert.notEqual(installation.setupCode(), usedCode);
    const watch = await openPage(browser, installation);
    watch.allowSignedOutBoot();
    try {
      await watch.goto(`/login#setup=${usedCode}`);
      await watch.page.getByRole('heading', { name: 'Make it yours.' }).waitFor();
      const notice = await cardTexts(watch);
      assert.equal(notice.paragraph, 'Open this dashboard on the server machine to create its password first. Then you can sign in here.');
      assert.deepEqual([notice.forms, notice.fields.length], [0, 0]);

      await watch.page.goto(installation.dashboardAddress());
      await watch.page.getByRole('heading', { name: 'Make it yours.' }).waitFor();
      await watch.page.getByLabel('Create password').waitFor();
      assert.equal(watch.page.url(), `${installation.origin}/dashboard`);
      watch.assertClean();
    } finally {
      await watch.close();
    }
  });

  test('with cookies blocked the application does not start', async () => {
    await installation.setPassword(PASSWORD);
    const watch = await openPage(browser, installation, {
      initScripts: [() => Object.defineProperty(Navigator.prototype, 'cookieEnabled', { get: () => false })],
    });
    try {
      await watch.signIn(PASSWORD);
      await watch.goto('/dashboard');
      await watch.page.getByRole('heading', { name: 'Cookies are required' }).waitFor();
      await watch.page.getByText('Tarnwick keeps you securely signed in with cookies. Please enable cookies for this site in your browser settings, then reload the page.').waitFor();
      await watch.page.getByRole('button', { name: 'Reload' }).waitFor();
      await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
      await watch.page.waitForTimeout(300);
      assert.deepEqual(watch.apiRequests().map((entry) => entry.route), ['auth/session']);
      watch.assertClean();
    } finally {
      await watch.close();
    }
  });
});

// The throttle holds for a minute across the installation: a root of its own.
describe('login throttle', { skip }, () => {
  let throttled;
  let browser;
  before(async () => {
    throttled = await startInstallation();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await throttled?.remove();
  });

  test('the sixth try within a minute is refused', async () => {
    await throttled.setPassword(PASSWORD);
    const watch = await openPage(browser, throttled);
    watch.allowSignedOutBoot()
      .allow({ status: 401, route: 'dashboard/password/login' })
      .allow({ status: 429, route: 'dashboard/password/login' });
    try {
      await watch.goto('/login');
      await watch.page.getByRole('heading', { name: 'Welcome back.' }).waitFor();
      const button = watch.page.getByRole('button', { name: 'Sign in' });
      for (let attempt = 1; attempt <= 5; attempt += 1) {
        await watch.page.getByLabel('Password').fill(`wrong password ${attempt}`);
        await button.click();
        await waitForRequest(watch, (entry) => entry.route === 'dashboard/password/login' && entry.postData.includes(`wrong password ${attempt}`));
        await statusLine(watch).filter({ hasText: 'That password isn’t correct. Try again.' }).waitFor();
      }
      await watch.page.getByLabel('Password').fill(PASSWORD);
      await button.click();
      await statusLine(watch).filter({ hasText: 'Too many attempts. Please wait a minute and try again.' }).waitFor();
      assert.equal(await button.isEnabled(), true);
      assert.equal(watch.pathname(), '/login');
      watch.assertClean();
    } finally {
      await watch.close();
    }
  });
});
