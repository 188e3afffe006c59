// Client keys in chromium against a server with remote access: it listens
// on 127.0.0.2 over HTTPS with a throwaway self-signed certificate (the
// browser ignores its certificate errors). A key is created (its secret
// shown once), replaced (the old secret refused) and revoked.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browserSuite, testInstallation } from './support/harness.mjs';

const PASSWORD = 'keys over the LAN';
const ONLY_DISPLAY = 'Copy the new key now. This is its only display.';

const { installation, absent, skip } = await testInstallation(['adminSettings', 'adminApiKeyCreate', 'projectsList'],
  { listenHost: '127.0.0.2', tls: true });

describe('client keys with remote access', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });

  async function signedInPage(path, context = {}) {
    const watch = await suite.signedInPage({ context });
    await watch.goto(path);
    return watch;
  }

  // Whether the API takes `secret` as a client's key.
  async function accepted(secret) {
    const reply = await installation.api('projectsList', { owner: false, headers: { 'x-tarnwick-api-key': secret } });
    return reply.status;
  }

  const main = (watch) => watch.page.locator('[data-layout] main');

  test('"LAN access" lists the keys; a key is created, replaced and revoked', async () => {
    assert.equal(new URL(installation.origin).host, `127.0.0.2:${installation.port}`);
    const watch = await signedInPage('/dashboard/settings?tab=keys', { permissions: ['clipboard-read', 'clipboard-write'] });
    const page = main(watch);
    await page.getByRole('heading', { name: 'Client access keys' }).waitFor();
    assert.deepEqual(await page.getByRole('tab').allTextContents(), ['Server', 'Profile', 'Users', 'LAN access', 'Projects']);
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'LAN access');

    await page.getByRole('button', { name: 'Create key' }).click();
    await page.getByRole('heading', { name: 'Create client key' }).waitFor();
    await page.getByRole('button', { name: 'Create key' }).click();
    await page.getByText('Give this key a name.', { exact: true }).waitFor();
    await page.getByLabel('Machine or client name').fill('  Build box ');
    await page.getByRole('button', { name: 'Create key' }).click();
    await page.getByText(ONLY_DISPLAY, { exact: true }).waitFor();
    const first = await page.locator('[data-secret]').textContent();
    assert.match(first, /^[0-9a-f]{64}$/);
    assert.equal(await accepted(first), 200);
    const created = watch.clientRequests().find((entry) => entry.route === 'adminApiKeyCreate');
    assert.deepEqual(JSON.parse(created.postData), { data: { label: 'Build box' } });
    await page.getByRole('button', { name: 'Copy key' }).click();
    await page.getByText('Key copied.', { exact: true }).waitFor();
    assert.equal(await watch.clipboardText(), first);
    await watch.screenshot('keys-created');

    await watch.page.reload();
    await page.getByRole('heading', { name: 'Create client key' }).waitFor();
    assert.equal(await page.locator('[data-secret]').count(), 0, 'gone after a reload');
    assert.equal(await page.getByText(first).count(), 0);

    await page.getByRole('button', { name: 'Back' }).click();
    await watch.page.waitForURL(`${installation.origin}/dashboard/settings?tab=keys`);
    const row = page.getByRole('list', { name: 'Client access keys' }).locator('li', { hasText: 'Build box' });
    assert.equal(await row.locator('span').textContent(), `Build box · ${first.slice(0, 12)}…`);
    await row.getByRole('button', { name: 'Manage' }).click();
    await page.getByRole('heading', { name: 'Manage client key' }).waitFor();
    await page.getByRole('heading', { name: 'Build box' }).waitFor();

    await page.getByRole('button', { name: 'Replace key' }).click();
    await page.getByText(ONLY_DISPLAY, { exact: true }).waitFor();
    const second = await page.locator('[data-secret]').textContent();
    assert.notEqual(second, first);
    assert.equal(await accepted(first), 401, 'the old secret is refused');
    assert.equal(await accepted(second), 200);

    await page.getByRole('button', { name: 'Revoke key' }).click();
    await page.getByText('Access revoked.', { exact: true }).waitFor();
    assert.equal(await page.locator('[data-secret]').count(), 0);
    assert.equal(await accepted(second), 401);
    // Revoked keys are not listed, so there is nothing left to change here.
    await page.getByRole('heading', { name: 'Client key', exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Revoke key' }).isDisabled(), true);
    assert.ok(!watch.consoleErrors.some(({ text }) => text.includes(first) || text.includes(second)));
    await watch.closeClean();
  });

  test('"Copy key" refused by the browser says so', async () => {
    const watch = await signedInPage('/dashboard/settings/keys/new');
    await watch.denyClipboardWrites();
    const page = main(watch);
    await page.getByLabel('Machine or client name').fill('Laptop');
    await page.getByRole('button', { name: 'Create key' }).click();
    await page.getByRole('button', { name: 'Copy key' }).click();
    await page.getByText('Could not copy. Select the key and copy it yourself.', { exact: true }).waitFor();
    assert.equal(await page.getByText('Key copied.').count(), 0);
    await watch.closeClean();
  });
});
