// The rule pages in chromium against the real server: the seeded defaults
// listed, a default rule edited step by step (the path check, the file list
// put first, a pack scope, an added check) and read back typed, the view of
// the saved tree, and a loop built in the advanced controls refused unsent.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { browserSuite, finishListPage, testInstallation, waitForRequest } from './support/harness.mjs';

const PASSWORD = 'rules and their trees';
const ROUTES = ['adminDecisions', 'adminDecision', 'responsesList', 'adminLanguagePacks', 'projectGet'];

const { installation, absent, skip } = await testInstallation(ROUTES);

describe('decision rules', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  let projectId;
  before(async () => {
    ({ id: projectId } = await installation.createProject('Rule garden', { description: 'rules', languagePacks: ['generic-text', 'markdown', 'go'] }));
  });

  const open = (options = {}) => suite.signedInPage({ viewport: { width: 1400, height: 900 }, ...options });

  async function storedRule(name) {
    const list = await installation.api('adminDecisions', { query: { projectId, pageSize: 100 } });
    const found = list.body.items.find((item) => item.name === name);
    assert.ok(found, name);
    const reply = await installation.api('adminDecision', { query: { id: found.id, projectId } });
    return reply.body.item;
  }

  test('the seeded defaults are listed', async () => {
    const watch = await open();
    await watch.goto(`/dashboard/projects/${projectId}/decisions`);
    const page = watch.page;
    await page.getByRole('heading', { name: 'Rules' }).waitFor();
    await page.getByText('1-12 of 12 rules · Page 1 of 1').waitFor();
    assert.equal(await page.locator('tbody tr').count(), 12);
    await page.locator('tbody tr', { hasText: 'keep raw code out of memory' }).waitFor();
    const row = page.locator('tbody tr', { hasText: 'protect generated and dependency output' });
    assert.deepEqual(await row.locator('td').allTextContents().then((cells) => cells.slice(0, 6)),
      ['protect generated and dependency output', 'Before a project change', 'deny', 'Entire Project', 'normal', 'active']);
    await row.click();
    await page.waitForURL(/\/decisions\/[0-9a-f]{32}$/);
    await page.getByRole('heading', { name: 'protect generated and dependency output' }).waitFor();
    await page.getByText('When the AI tries to change a file, Tarnwick checks one thing:').waitFor();
    await finishListPage(watch);
  });

  test('a default rule edited with a file list, a pack and another check', async () => {
    const before = await storedRule('protect generated and dependency output');
    const watch = await open();
    const page = watch.page;
    await watch.goto(`/dashboard/projects/${projectId}/decisions/${before.id}/edit`);
    await page.getByRole('heading', { name: 'Edit decision rule' }).waitFor();
    await page.getByLabel('Rule name').waitFor();
    assert.equal(await page.getByLabel('Rule name').inputValue(), 'protect generated and dependency output');
    await page.getByRole('button', { name: /^Specific files or folders/ }).click();
    const files = page.getByLabel('Files or folders');
    assert.equal(await files.inputValue(), '.env, **/.env, .env.*, **/.env.*');
    await files.fill('C:\\x');
    await page.getByRole('alert').filter({ hasText: 'Files and folders must be relative to the root of the project.' }).first().waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    assert.equal(await page.getByLabel('Rule name').count(), 1, 'Next refused the path');
    await files.fill('.env, **/.env');
    // The pack choice offers the project's own packs only.
    await page.getByRole('button', { name: 'A language pack' }).click();
    const pack = page.getByLabel('Language pack');
    assert.deepEqual(await pack.locator('option').allTextContents(),
      ['Choose a language pack', 'General project files', 'Markdown and documentation', 'Go']);
    await pack.selectOption('go');
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('button', { name: 'Add Another Check' }).click();
    const third = page.locator('fieldset[data-check="3"]');
    await third.getByRole('button', { name: /^AI is searching the entire project/ }).click();
    await watch.screenshot('decision-editor-tree');
    await page.getByRole('button', { name: 'Save Rule' }).click();
    await page.waitForURL(`${installation.origin}/dashboard/projects/${projectId}/decisions`);

    const saved = await storedRule('protect generated and dependency output');
    assert.deepEqual(saved.conditions.map((condition) => condition.fact), ['file.path', 'tool.pathRole', 'tool.broadScan']);
    assert.deepEqual(saved.conditions[0].value, ['.env', '**/.env']);
    assert.deepEqual(saved.conditions[1].value, ['generated', 'dependency', 'vendor', 'build', 'cache']);
    assert.equal(saved.conditions[2].value, true);
    assert.deepEqual(saved.conditions[0].pass, { action: '', message: '', nextConditionId: saved.conditions[1].id, receiptRuleId: '', responseId: '', stop: false });
    assert.equal(saved.conditions[1].fail.nextConditionId, saved.conditions[2].id);
    assert.equal(saved.rootConditionId, saved.conditions[0].id);
    assert.deepEqual(saved.scope, ['go.mod', 'go.sum', 'go.work']);
    assert.deepEqual([saved.scopeMode, saved.restoreStrategy, saved.priority, saved.action], ['language-pack', '', 100, 'deny']);

    await watch.goto(`/dashboard/projects/${projectId}/decisions/${before.id}`);
    await page.reload();
    const root = page.locator('[data-tree-check]').first();
    await root.waitFor();
    assert.equal(await root.getAttribute('data-tree-check'), 'A specific file or path');
    assert.equal(await page.locator('[data-tree-check]').count(), 3);
    await page.getByText('Language pack', { exact: true }).waitFor();
    await page.getByText('When the AI tries to change a file, Tarnwick checks one thing:').waitFor();
    await page.getByText('If no: allow it').waitFor();
    await watch.screenshot('decision-view');
    // The editor reads the saved rule back as it was built.
    await page.getByRole('button', { name: 'Edit Rule' }).click();
    await page.getByLabel('Files or folders').waitFor();
    assert.equal(await page.getByLabel('Files or folders').inputValue(), '.env, **/.env');
    assert.equal(await page.getByLabel('Language pack').inputValue(), 'go');
    await finishListPage(watch);
  });

  test('a loop built in the advanced controls is refused and nothing is sent', async () => {
    const watch = await open();
    const page = watch.page;
    await watch.goto(`/dashboard/projects/${projectId}/decisions/new`);
    await page.getByRole('heading', { name: 'Pick a starting point' }).waitFor();
    await waitForRequest(watch, (entry) => entry.route === 'responsesList');
    await page.getByRole('button', { name: /^Block permanent deletions/ }).click();
    await page.getByRole('button', { name: 'Next' }).click();
    assert.equal(await page.getByLabel('Rule name').inputValue(), 'Block permanent deletions');
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('button', { name: 'Add Another Check' }).click();
    await page.getByRole('button', { name: 'Show Advanced Controls' }).click();
    const second = page.locator('fieldset[data-check="2"]');
    await second.getByLabel('Then').nth(1).selectOption('continue');
    assert.deepEqual(await second.getByLabel('Next check').locator('option').allTextContents(), ['1. The AI is deleting something']);
    await page.getByRole('button', { name: 'Save Rule' }).click();
    await page.getByRole('alert').filter({ hasText: 'The decision tree has a loop. Choose a later check or final action instead.' }).waitFor();
    assert.equal(watch.apiRequests().filter((entry) => entry.route === 'adminDecisionCreate').length, 0);
    // Mended, it saves as a starting point edited by hand.
    await second.getByLabel('Then').nth(1).selectOption('allow');
    await page.getByRole('button', { name: 'Save Rule' }).click();
    await page.waitForURL(`${installation.origin}/dashboard/projects/${projectId}/decisions`);
    const saved = await storedRule('Block permanent deletions');
    assert.equal(saved.conditions.length, 2);
    assert.equal(saved.conditions[0].value, true);
    await finishListPage(watch);
  });
});
