// The guidance pages in chromium against the real server, on a context
// packet sent through "contextIngest" with the project key: the folder view
// with its state in the query, the flat list on a search (or when the
// folder cannot be loaded), a scanner entry read-only, a note saved back to where
// it came from, and a `from` that leaves the dashboard never followed.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { browserSuite, finishListPage, missingRoutes, testInstallation } from './support/harness.mjs';

const PASSWORD = 'guidance by folder';
const ROUTES = ['adminContext', 'adminContextDetail', 'adminContextTree', 'contextIngest', 'contextCreate'];

const { installation, absent, skip: noServer } = await testInstallation(ROUTES);
const skip = noServer || missingRoutes(absent, ROUTES);

function scannerFile(filePath, index = 0) {
  return {
    filePath,
    tokenCount: 10 + index,
    tokenBudget: 400,
    contextScope: 'source',
    syncReason: 'source-scan',
    fileRole: 'source',
    tokenFormat: 'tokenized-json-v1',
    symbolTokens: ['export:main:3', 'local:helper:12'],
    tokenizedFile: JSON.stringify({ language: 'python', byteSize: 2048, chunks: ['lines:1:40'] }),
  };
}

describe('guidance pages', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  let projectId;
  let scannerId;
  before(async () => {
    const created = await installation.createProject('Map room');
    projectId = created.id;
    const files = [
      ...Array.from({ length: 30 }, (_, index) => scannerFile(`src/app/file${String(index).padStart(2, '0')}.py`, index)),
      scannerFile('src/lib/util.py'),
      scannerFile('README.md'),
    ];
    const reply = await installation.api('contextIngest', {
      method: 'POST', headers: { 'x-tarnwick-project-key': created.projectKey },
      body: { projectId, workspaceId: 'w1', scanId: 's1', files },
    });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    const listed = await installation.api('adminContext', { query: { projectId, search: 'util.py', pageSize: 10 } });
    scannerId = listed.body.items[0].id;
  });

  const open = (options = {}) => suite.signedInPage({ viewport: { width: 1400, height: 900 }, ...options });

  const path = (below = '') => `/dashboard/projects/${projectId}${below}`;
  const url = (below = '') => `${installation.origin}${path(below)}`;

  test('the folder view keeps its folder, kind and page in the query', async () => {
    const watch = await open();
    const page = watch.page;
    await watch.goto(path('/context'));
    // The guidance and conversation counts are the server's to fill; only the files are judged.
    await page.getByText(/^32 items: 32 project files, /).waitFor();
    await page.locator('tbody tr', { hasText: 'src' }).first().click();
    await page.waitForURL(url('/context?folder=src'));
    await page.locator('tbody tr', { hasText: 'app' }).first().click();
    await page.waitForURL(url('/context?folder=src%2Fapp'));
    await page.getByRole('button', { name: /^Project map/ }).click();
    await page.waitForURL(url('/context?folder=src%2Fapp&kind=map'));
    await page.getByRole('button', { name: 'Next' }).click();
    await page.waitForURL(url('/context?folder=src%2Fapp&kind=map&p=2'));
    await page.getByText('26-30 of 30 files · Page 2 of 2').waitFor();
    const historyLength = await page.evaluate(() => history.length);
    await page.reload();
    await page.getByText('26-30 of 30 files · Page 2 of 2').waitFor();
    assert.equal(await page.locator('tbody tr').first().textContent().then((text) => text.startsWith('Up to src')), true);
    assert.equal(await page.evaluate(() => history.length), historyLength, 'each navigation replaced the query');
    await watch.screenshot('guidance-folder');
    const lastTree = watch.clientRequests().filter((entry) => entry.route === 'adminContextTree').pop();
    assert.deepEqual(Object.fromEntries(new URL(lastTree.url).searchParams), { folder: 'src/app', kind: 'map', page: '2', pageSize: '25', projectId });

    // A search switches to the flat list; clearing it returns to the folder.
    const search = page.getByRole('searchbox', { name: 'Search everything' });
    await search.fill('util');
    await page.getByRole('columnheader', { name: 'Area' }).waitFor();
    await page.getByText('src/lib/util.py').waitFor();
    await search.fill('');
    await page.getByText('26-30 of 30 files · Page 2 of 2').waitFor();
    assert.equal(page.url(), url('/context?folder=src%2Fapp&kind=map&p=2'));
    await finishListPage(watch);
  });

  test('the flat list stands in when the folder view cannot load', async () => {
    const watch = await open();
    const page = watch.page;
    // A folder the server refuses fails the tree.
    watch.allow({ status: 400, route: 'adminContextTree' });
    await watch.goto(path('/context?folder=a..b'));
    await page.getByText('The folder view needs the latest Tarnwick server. Showing the flat list instead.').waitFor();
    await page.getByText('1-25 of 32 items · Page 1 of 2').waitFor();
    await page.getByRole('columnheader', { name: 'Area' }).waitFor();
    await finishListPage(watch);
  });

  test('a scanner entry is read-only and a note returns to where it came from', async () => {
    const watch = await open();
    const page = watch.page;
    await watch.goto(path('/context?folder=src'));
    await page.locator('tbody tr', { hasText: 'lib' }).first().click();
    await page.waitForURL(url('/context?folder=src%2Flib'));
    await page.locator('tbody tr', { hasText: 'util.py' }).first().click();
    await page.waitForURL(url(`/context/${scannerId}`));
    await page.getByRole('heading', { name: 'What the AI knows about this file' }).waitFor();
    assert.equal(await page.locator('[data-field="Area"] dd').textContent(), 'lib/util.py');
    await watch.screenshot('guidance-scanner-entry');
    await page.getByRole('button', { name: 'Edit' }).click();
    await page.waitForURL(url(`/context/${scannerId}/edit`));
    await page.getByText('The scanner keeps this entry up to date on its own', { exact: false }).waitFor();
    assert.equal(await page.getByRole('textbox').count(), 0, 'nothing to edit');
    await page.getByRole('button', { name: 'Add Guidance For This Area' }).click();
    await page.waitForURL(url('/context/new'));
    const area = page.getByLabel('What area or file does this cover?');
    assert.equal(await area.inputValue(), 'lib/util.py');
    await page.getByRole('button', { name: 'Save Guidance' }).click();
    await page.getByRole('alert').filter({ hasText: 'Add the guidance the AI should know.' }).waitFor();
    await page.getByLabel('What the AI should know').fill('Keep util.py free of network calls.');
    await page.getByRole('button', { name: /^Warning/ }).click();
    await page.getByRole('button', { name: 'Save Guidance' }).click();
    // The list view it came from (a search is no part of it).
    await page.waitForURL(url('/context?folder=src%2Flib'));
    const notes = await installation.api('adminContext', { query: { projectId, search: 'network calls', pageSize: 10 } });
    assert.equal(notes.body.items.length, 1);
    assert.deepEqual([notes.body.items[0].filePath, notes.body.items[0].fileRole, notes.body.items[0].contextScope, notes.body.items[0].codeStored],
      ['lib/util.py', 'warning', 'developerOverride', false]);
    await finishListPage(watch);
  });

  test('a `from` outside the dashboard is not followed', async () => {
    const watch = await open();
    const page = watch.page;
    for (const from of ['https://example.invalid/', '/login']) {
      await watch.goto(path('/context'));
      await page.getByRole('heading', { name: 'AI guidance' }).waitFor();
      await page.evaluate(([target, state]) => {
        history.pushState({ usr: state, key: 'planted', idx: history.state?.idx ?? 0 }, '', target);
        dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
      }, [path(`/context/${scannerId}`), { from }]);
      await page.getByRole('heading', { name: 'What the AI knows about this file' }).waitFor();
      await page.getByRole('button', { name: 'Back To guidance' }).click();
      await page.waitForURL(url('/context'));
      await page.evaluate(([target, state]) => {
        history.pushState({ usr: state, key: 'planted2', idx: history.state?.idx ?? 0 }, '', target);
        dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
      }, [path('/context/new'), { from, area: 'Billing setup' }]);
      await page.getByLabel('What area or file does this cover?').waitFor();
      assert.equal(await page.getByLabel('What area or file does this cover?').inputValue(), 'Billing setup');
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.waitForURL(url('/context'));
    }
    await finishListPage(watch);
  });
});
