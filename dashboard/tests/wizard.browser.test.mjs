// The project creation wizard in chromium against the real server: its
// steps and their rules, the languagePacks it sends, the key panel with the
// clipboard granted and refused, and where the keys never go.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserSuite, testInstallation, waitForRequest } from './support/harness.mjs';

const PASSWORD = 'the creation wizard';
const READY = 'Your project is ready. Copy the keys now; full keys are only shown once.';

const { installation, absent, skip } = await testInstallation(['adminDashboard', 'adminLanguagePacks', 'projectsList']);

describe('project creation wizard', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });

  async function wizard(context = {}) {
    const watch = await suite.signedInPage({ context });
    await watch.goto('/dashboard/projects/new');
    await main(watch).getByRole('heading', { name: 'Create a project' }).waitFor();
    return watch;
  }

  // The project key must stay in the page: not in the address, the
  // browser's storage or the console.
  async function finish(watch, secret) {
    if (secret) {
      assert.ok(!watch.page.url().includes(secret));
      const stored = await watch.page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }, document.cookie]));
      assert.ok(!stored.includes(secret), 'the key is in no browser storage');
      assert.ok(!watch.consoleErrors.some(({ text }) => text.includes(secret)));
    }
    await watch.closeClean();
  }

  const main = (watch) => watch.page.locator('[data-layout] main');
  const button = (watch, name) => main(watch).getByRole('button', { name, exact: true });
  const createRequests = (watch) => watch.clientRequests().filter((entry) => entry.route === 'adminProjectCreate');

  async function nameIt(watch, name) {
    await main(watch).getByLabel('Project name').fill(name);
    await button(watch, 'Next').click();
    await main(watch).getByText('Project files and documentation protection is always included.', { exact: true }).waitFor();
  }

  async function created(watch) {
    await main(watch).getByText(READY, { exact: true }).waitFor();
    const [sent] = createRequests(watch);
    return JSON.parse(sent.postData);
  }

  test('an empty name stops at the first step; "Demo" with no packs sends the two always included', async () => {
    const watch = await wizard({ permissions: ['clipboard-read', 'clipboard-write'] });
    const page = main(watch);
    await page.getByLabel('Project name').fill('   ');
    await button(watch, 'Next').click();
    await page.getByText('Give your project a name first.', { exact: true }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Name It', exact: true }).count(), 1, 'still on the first step');
    await button(watch, 'Cancel').waitFor();

    await nameIt(watch, 'Demo');
    await button(watch, 'Next').click();
    await page.getByText('Project files and documentation', { exact: true }).waitFor();
    await watch.screenshot('wizard-review');
    const from = watch.requests.length;
    await button(watch, 'Create Project').click();
    const body = await created(watch);
    assert.deepEqual(body, { name: 'Demo', description: '', status: 'active', languagePacks: ['generic-text', 'markdown'] });
    await waitForRequest(watch, (entry) => entry.route === 'adminDashboard', { from });

    const keyRow = page.getByRole('group', { name: 'One-time project key' });
    const key = await keyRow.locator('[data-secret]').textContent();
    assert.match(key, /^[0-9a-f]{64}$/);
    assert.equal(await page.getByRole('group', { name: 'Account API key' }).count(), 0, 'a browser session gets no account key');
    await keyRow.getByRole('button', { name: 'Copy' }).click();
    await keyRow.getByText('Project key copied.', { exact: true }).waitFor();
    assert.equal(await watch.clipboardText(), key);
    await watch.screenshot('wizard-keys');

    await button(watch, 'Open Project').click();
    const projects = (await installation.api('projectsList')).body.projects;
    const demo = projects.find((project) => project.name === 'Demo');
    await watch.page.waitForURL(`${installation.origin}/dashboard/projects/${demo.id}`);
    await finish(watch, key);
  });

  test('chosen packs follow in the order chosen; a finished step takes you back, a later one does not', async () => {
    const watch = await wizard();
    const page = main(watch);
    const steps = page.getByRole('list', { name: 'Steps' }).getByRole('button');
    assert.equal(await steps.nth(2).isDisabled(), true, 'a later step cannot be chosen');
    await nameIt(watch, '  Cargo  ');
    const tile = (line) => page.locator('label', { hasText: line }).getByRole('checkbox');
    assert.equal(await page.locator('label', { hasText: /^generic-text/ }).count(), 0);
    // The catalogue names its packs by id; the tiles keep the built-in names.
    assert.equal(await page.locator('label', { hasText: 'High performance native code' }).textContent(), 'C and C++High performance native code');
    await tile('Fast, safe system tools').check();
    await tile('Data tools, scripts, and automation').check();
    await tile('Servers and cloud tools').check();
    await tile('Servers and cloud tools').uncheck();

    assert.equal(await steps.nth(0).textContent(), '✓Name It');
    await steps.nth(0).click();
    assert.equal(await page.getByLabel('Project name').inputValue(), '  Cargo  ', 'going back keeps the name');
    await button(watch, 'Next').click();
    assert.equal(await tile('Fast, safe system tools').isChecked(), true, 'and the choices');
    await button(watch, 'Next').click();
    assert.equal(await page.getByText('Untitled project').count(), 0);
    assert.equal(await page.locator('dd', { hasText: 'Project files and documentation' }).textContent(), 'Project files and documentation, Rust, Python');
    await button(watch, 'Back').waitFor();
    await button(watch, 'Create Project').click();
    const body = await created(watch);
    assert.deepEqual(body.languagePacks, ['generic-text', 'markdown', 'rust', 'python']);
    assert.equal(body.name, 'Cargo');
    await finish(watch, await page.locator('[data-secret]').first().textContent());
  });

  test('a refused clipboard says so and leaves the key to select', async () => {
    const watch = await wizard();
    await watch.denyClipboardWrites();
    await nameIt(watch, 'Refused clipboard');
    await button(watch, 'Next').click();
    await button(watch, 'Create Project').click();
    await created(watch);
    const keyRow = main(watch).getByRole('group', { name: 'One-time project key' });
    await keyRow.getByRole('button', { name: 'Copy' }).click();
    await keyRow.getByText('Could not copy. Select the key and copy it yourself.', { exact: true }).waitFor();
    assert.equal(await main(watch).getByText(/copied\./).count(), 0);
    assert.equal(await keyRow.locator('[data-secret]').evaluate((code) => getComputedStyle(code).userSelect), 'all');
    await finish(watch, await keyRow.locator('[data-secret]').textContent());
  });

  test('a failed create shows its message and keeps the wizard', async () => {
    const watch = await wizard();
    watch.allow({ status: 400, route: 'adminProjectCreate' });
    // A name the server refuses: too large a record.
    await nameIt(watch, 'x'.repeat(1024 * 1024 + 10));
    await button(watch, 'Next').click();
    await button(watch, 'Create Project').click();
    await main(watch).getByText('Please check the form and try again.', { exact: true }).waitFor();
    await button(watch, 'Create Project').waitFor();
    assert.equal(await button(watch, 'Create Project').isDisabled(), false, 'ready for another try');
    await finish(watch);
  });
});
