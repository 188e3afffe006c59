// The project pages in chromium against the real server, on projects made
// through the API (with their default rules), receipts sent through
// "receiptIngest" and a context packet through "contextIngest" with the
// project key: settings, receipts and their detail, responses, tasks and
// the guidance pages.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { browserSuite, fieldShows, finishListPage, missingRoutes, testInstallation, waitForRequest } from './support/harness.mjs';

const PASSWORD = 'project pages in order';
const ROUTES = ['projectGet', 'adminReceipts', 'responsesList', 'adminTasks', 'adminContext', 'adminContextTree', 'receiptIngest', 'contextIngest'];
const PACKS = ['generic-text', 'markdown', 'python'];

const { installation, absent, skip } = await testInstallation(ROUTES);
const ingestMissing = missingRoutes(absent, ['receiptIngest', 'contextIngest']);

const createProject = (name) => installation.createProject(name, { description: `${name} for the browser`, languagePacks: PACKS });

describe('project pages', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  let project;
  before(async () => {
    project = await createProject('Garden Path');
  });

  const open = (options = {}) => suite.signedInPage({ viewport: { width: 1400, height: 900 }, ...options });

  const path = (below = '') => `/dashboard/projects/${project.id}${below}`;

  test('settings: paths, Git guard, a new key, the defaults restored', async () => {
    const watch = await open({ context: { permissions: ['clipboard-read', 'clipboard-write'] } });
    const page = watch.page;
    await watch.goto(path('/settings'));
    const pathsBox = page.getByLabel('Project paths');
    await page.getByText('Garden Path', { exact: true }).first().waitFor();
    await fieldShows(pathsBox, '**/*');
    await pathsBox.fill('  \n ');
    await page.getByRole('button', { name: 'Save Paths' }).click();
    await page.getByRole('alert').filter({ hasText: 'At least one allowed path is required.' }).waitFor();
    await pathsBox.fill(' apps/**\n\napi/**\napps/** ');
    await page.getByRole('button', { name: 'Save Paths' }).click();
    await page.getByText('Allowed paths saved.').waitFor();
    assert.equal(await pathsBox.inputValue(), 'apps/**\napi/**');
    const guard = page.getByRole('switch', { name: 'Protect Git state' });
    assert.equal(await guard.textContent(), 'Off');
    await guard.click();
    await page.getByRole('button', { name: 'Save Guard' }).click();
    await page.getByText('Git guard saved.').waitFor();
    await page.reload();
    await page.getByText('Garden Path', { exact: true }).first().waitFor();
    await fieldShows(pathsBox, 'apps/**\napi/**');
    assert.equal(await page.getByRole('switch', { name: 'Protect Git state' }).textContent(), 'On');
    const stored = await installation.api('projectGet', { query: { id: project.id } });
    assert.deepEqual([stored.body.item.allowedPaths, stored.body.item.gitGuard], [['apps/**', 'api/**'], true]);

    // A new key, shown once; the old one is refused from then on.
    const oldKey = project.projectKey;
    assert.equal(await page.locator('[data-secret]').count(), 0);
    await page.getByRole('button', { name: 'Replace Key Now' }).click();
    await page.getByText('Project key rotated.').waitFor();
    const newKey = await page.locator('[data-secret]').textContent();
    assert.match(newKey, /^[0-9a-f]{64}$/);
    assert.notEqual(newKey, oldKey);
    await page.getByRole('button', { name: 'Copy' }).click();
    await page.getByText('Project key copied.').waitFor();
    assert.equal(await watch.clipboardText(), newKey);
    const refused = await installation.api('projectInstallationValidate', { query: { projectId: project.id }, headers: { 'x-tarnwick-project-key': oldKey } });
    assert.equal(refused.status, 403);
    const accepted = await installation.api('projectInstallationValidate', { query: { projectId: project.id }, headers: { 'x-tarnwick-project-key': newKey } });
    assert.equal(accepted.status, 200);
    project.projectKey = newKey;
    await page.reload();
    await page.getByText('Garden Path', { exact: true }).first().waitFor();
    assert.equal(await page.locator('[data-secret]').count(), 0, 'the key is gone after a reload');
    assert.equal(await page.locator('code').first().textContent(), newKey.slice(0, 16));

    // A default rule edited, then restored in its built-in form.
    const rules = await installation.api('adminDecisions', { query: { projectId: project.id, pageSize: 100 } });
    const rule = rules.body.items.find((item) => item.name === 'keep Tarnwick protections on');
    const edited = await installation.api('adminDecisionUpdate', { method: 'POST', body: { id: rule.id, name: 'edited by hand', status: 'disabled' } });
    assert.equal(edited.status, 200, JSON.stringify(edited.body));
    const before = await installation.api('adminDecision', { query: { id: rule.id, projectId: project.id } });
    assert.deepEqual([before.body.item.name, before.body.item.status], ['edited by hand', 'disabled']);
    await page.getByRole('button', { name: 'Restore Defaults' }).click();
    await page.getByText(`Restored the default decisions for ${PACKS.length} language packs.`).waitFor();
    const restored = await installation.api('adminDecision', { query: { id: rule.id, projectId: project.id } });
    assert.deepEqual([restored.body.item.name, restored.body.item.status, restored.body.item.restoreStrategy],
      ['keep Tarnwick protections on', 'active', 'default:bypass-attempt']);
    await watch.screenshot('project-settings');
    await finishListPage(watch);
  });

  test('the project form', async () => {
    const watch = await open();
    const page = watch.page;
    await watch.goto(path('/edit'));
    await page.getByRole('heading', { name: 'Edit project' }).waitFor();
    const name = page.getByLabel('Name', { exact: true });
    await name.waitFor();
    assert.equal(await name.inputValue(), 'Garden Path');
    assert.equal(await page.getByLabel('Allowed paths').inputValue(), 'apps/**, api/**');
    const packs = page.getByRole('group', { name: 'Language packs' });
    for (const always of ['General project files', 'Markdown and documentation']) {
      const tile = packs.getByRole('button', { name: always });
      assert.deepEqual([await tile.getAttribute('aria-pressed'), await tile.isDisabled()], ['true', true], always);
    }
    assert.equal(await packs.getByRole('button', { name: 'Python' }).getAttribute('aria-pressed'), 'true');
    await name.fill('  ');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await page.getByRole('alert').filter({ hasText: 'Name required.' }).waitFor();
    await name.fill('Garden Path');
    await packs.getByRole('button', { name: 'Go', exact: true }).click();
    await page.getByLabel('Context exclusions').fill('dist, , build');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await page.waitForURL(`${installation.origin}/dashboard/projects`);
    const stored = await installation.api('projectGet', { query: { id: project.id } });
    assert.deepEqual([stored.body.item.languagePacks, stored.body.item.excludedPaths, stored.body.item.allowedPaths],
      [[...PACKS, 'go'], ['dist', 'build'], ['apps/**', 'api/**']]);
    await installation.api('adminProjectUpdate', { method: 'POST', body: { id: project.id, data: { languagePacks: PACKS } } });
    await finishListPage(watch);
  });

  test('settings: "Delete Project" only on the exact name', async () => {
    const doomed = await createProject('  Doomed  ');
    const watch = await open();
    const page = watch.page;
    await watch.goto(`/dashboard/projects/${doomed.id}/settings`);
    const confirm = page.getByLabel('Type the project name to confirm');
    await confirm.waitFor();
    const button = page.getByRole('button', { name: 'Delete Project' });
    await page.getByText('Doomed', { exact: true }).first().waitFor();
    for (const typed of ['', 'doomed', 'Doome']) {
      await confirm.fill(typed);
      assert.equal(await button.isDisabled(), true, typed);
    }
    await confirm.fill('Doomed');
    assert.equal(await button.isDisabled(), false);
    await button.click();
    await page.waitForURL(`${installation.origin}/dashboard/settings`);
    const dashboard = await installation.api('adminDashboard');
    assert.ok(!dashboard.body.projects.some((item) => item.id === doomed.id), 'gone from the workspace');
    await waitForRequest(watch, (entry) => entry.route === 'adminDashboard' && entry.navigationsBefore === watch.navigations);
    await finishListPage(watch);
  });

  test('receipts: two pages, a search, and a local path masked', { skip: ingestMissing }, async () => {
    const started = Date.now() - 60 * 60 * 1000;
    const receipts = Array.from({ length: 30 }, (_, index) => ({
      id: `receipt-${String(index).padStart(2, '0')}`,
      action: index % 3 === 0 ? 'deny' : 'allow',
      outcome: index % 3 === 0 ? 'deny' : 'allow',
      toolName: index === 7 ? 'Write' : 'Edit',
      operation: 'write_file',
      agentKey: index === 7 ? 'gemini' : 'claude',
      eventName: 'PreToolUse',
      createdAt: new Date(started + index * 1000).toISOString(),
      ...(index === 7 ? { targetSummary: 'Wrote "/home/alice/notes.txt", then stopped', intentSummary: 'Save the notes' } : {}),
    }));
    const reply = await installation.ingestReceipts(project, receipts);
    assert.equal(reply.ingested, 30);
    const watch = await open();
    const page = watch.page;
    await watch.goto(path('/receipts'));
    await page.getByText('1-25 of 30 receipts · Page 1 of 2').waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('26-30 of 30 receipts · Page 2 of 2').waitFor();
    await page.getByRole('searchbox', { name: 'Search receipts' }).fill('gemini');
    await page.getByText('1-1 of 1 receipts · Page 1 of 1').waitFor();
    const lastList = watch.clientRequests().filter((entry) => entry.route === 'adminReceipts').pop();
    assert.deepEqual(Object.fromEntries(new URL(lastList.url).searchParams), { page: '1', pageSize: '25', projectId: project.id, search: 'gemini' });
    await page.locator('tbody tr').first().click();
    await page.waitForURL(`${installation.origin}${path('/receipts/receipt-07')}`);
    const target = page.locator('[data-field="Target"] dd');
    await target.waitFor();
    assert.equal(await target.textContent(), 'Wrote "[local path]", then stopped');
    assert.equal(await page.locator('[data-field="What happened"] dd').textContent(), 'Write · Write file · Allow');
    assert.equal(await page.getByText('/home/alice').count(), 0);
    await page.getByRole('button', { name: 'Back To receipts' }).click();
    await page.waitForURL(`${installation.origin}${path('/receipts')}`);
    await finishListPage(watch);
  });

  test('a list whose request gets no reply says the server is unreachable, not that the list is empty', async () => {
    const empty = await createProject('Quiet Meadow');
    const watch = await open();
    const page = watch.page;
    // The network drops this one route's requests: no reply reaches the page.
    const listUrl = (url) => new URL(url).pathname.endsWith('/adminReceipts');
    await page.route(listUrl, (route) => route.abort('internetdisconnected'));
    await watch.goto(`/dashboard/projects/${empty.id}/receipts`);
    await page.getByRole('alert').filter({ hasText: 'Unable to reach your Tarnwick server. Reload to try again.' }).waitFor();
    assert.equal(await page.getByText('No receipts yet').count(), 0);
    assert.equal(await page.getByText('Failed to fetch').count(), 0);

    // With the network back, a refresh shows the list as it is.
    await page.unroute(listUrl);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByText('No receipts yet').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    // The dropped requests are the only findings.
    const findings = watch.findings().filter((text) => !/\/adminReceipts\?/.test(text));
    await watch.close();
    assert.deepEqual(findings, []);
  });

  test('the project home from the seeded receipts', { skip: ingestMissing }, async () => {
    const watch = await open();
    const page = watch.page;
    await watch.goto(path(''));
    await page.getByRole('heading', { name: 'How Garden Path is doing' }).waitFor();
    await page.locator('[data-summary] li').first().waitFor();
    const labels = ['Times Tarnwick stepped in', 'AI work sessions helped', 'Things remembered here', 'Memory brought back',
      'Conversations that got memory', 'Retired after code changed'];
    for (const label of labels) await page.getByRole('group', { name: label, exact: true }).waitFor();
    await page.getByRole('img', { name: '30 actions' }).waitFor();
    assert.deepEqual(await page.getByRole('list', { name: 'Outcomes' }).getByRole('listitem').allTextContents(), ['Allowed 67%', 'Blocked 33%']);
    await page.getByRole('heading', { name: 'Ground rules the AI keeps following' }).waitFor();
    await page.getByRole('heading', { name: 'Plain-words guide' }).waitFor();
    await watch.screenshot('project-home');
    await finishListPage(watch);
  });

  test('responses and tasks', async () => {
    const watch = await open();
    const page = watch.page;
    await watch.goto(path('/responses/new'));
    await page.getByLabel('Short name').fill('Ask about billing');
    await page.getByRole('button', { name: 'Save Response' }).click();
    await page.getByRole('alert').filter({ hasText: 'Add at least one message.' }).waitFor();
    await page.getByRole('button', { name: 'AI agent only' }).click();
    assert.equal(await page.getByLabel('Message shown to the developer').count(), 0);
    await page.getByLabel('Guidance sent to the AI agent').fill('Ask first before touching billing.');
    await page.getByRole('button', { name: 'Any project in this account' }).click();
    await page.getByRole('button', { name: 'Save Response' }).click();
    await page.waitForURL(`${installation.origin}${path('/responses')}`);
    const row = page.locator('tbody tr', { hasText: 'Ask about billing' });
    await row.waitFor();
    assert.deepEqual((await row.locator('td').allTextContents()).slice(0, 4), ['Ask about billing', 'AI agent', 'active', 'Account-wide']);
    await row.click();
    await page.locator('[data-field="Used for"] dd').waitFor();
    assert.equal(await page.locator('[data-field="Used for"] dd').textContent(), 'AI assistant');
    await page.getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('button', { name: 'Any project in this account' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Any project in this account' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.getByRole('button', { name: 'AI agent only' }).getAttribute('aria-pressed'), 'true');

    const task = await installation.api('adminTaskCreate', {
      method: 'POST', body: { projectId: project.id, title: 'Move the login page', phase: 'Building', status: 'In Review', boardColumn: 'in-progress' },
    });
    assert.equal(task.status, 200);
    await watch.goto(path('/tasks'));
    const taskRow = page.locator('tbody tr', { hasText: 'Move the login page' });
    await taskRow.waitFor();
    assert.equal((await taskRow.locator('td').allTextContents())[1], 'Building');
    await watch.goto(path(`/tasks/${task.body.id}/edit`));
    await page.getByRole('button', { name: /^Building/ }).waitFor();
    assert.equal(await page.getByRole('button', { name: /^Building/ }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.getByRole('group', { name: 'Status' }).getByRole('button', { name: 'In review' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.getByRole('group', { name: 'Board position' }).getByRole('button', { name: 'Doing' }).getAttribute('aria-pressed'), 'true');
    await page.getByLabel('Short name').fill('Move the login page soon');
    await page.getByRole('button', { name: 'Save Task' }).click();
    await page.waitForURL(`${installation.origin}${path('/tasks')}`);
    const saved = await installation.api('adminTask', { query: { id: task.body.id, projectId: project.id } });
    assert.deepEqual([saved.body.item.title, saved.body.item.phase, saved.body.item.status, saved.body.item.boardColumn],
      ['Move the login page soon', 'implementation', 'review', 'doing']);
    await finishListPage(watch);
  });
});
