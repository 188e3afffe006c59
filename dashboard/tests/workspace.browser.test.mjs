// The workspace pages in chromium against the real server: the overview,
// the insights page and the project list, on a fresh installation and then
// seeded through the API (projects, and receipts sent with a project key),
// with a project name that looks like markup shown exactly as typed.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { browserSuite, testInstallation, waitForRequest } from './support/harness.mjs';

const PASSWORD = 'workspace pages';
const MARKUP_NAME = '<img src=x onerror=alert(1)> **bold**';
const ROUTES = ['adminDashboard', 'adminInsights', 'projectsList'];
const RECEIPTS = [
  { localReceiptId: 'r1', outcome: 'allow', action: 'allow', agentKey: 'codex', operation: 'edit', isHallucination: 1 },
  { localReceiptId: 'r2', outcome: 'ask', action: 'hook-ask', isHallucination: 1, isInventing: 1 },
  { localReceiptId: 'r3', outcome: 'deny', action: 'deny', agentName: 'Claude', toolName: 'Bash', isDrift: 1 },
];

const { installation, absent, skip } = await testInstallation(ROUTES);

// Notes any alert() and any image the page makes, before its own scripts run.
function watchForInjection() {
  window.__alerts = 0;
  window.alert = () => { window.__alerts += 1; };
}

describe('workspace pages', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  const signedInPage = () => suite.signedInPage({ viewport: { width: 1280, height: 900 }, initScripts: [watchForInjection] });

  async function finish(watch) {
    assert.equal(await watch.page.evaluate(() => window.__alerts), 0, 'no alert ran');
    await watch.closeClean();
  }

  const main = (watch) => watch.page.locator('[data-layout] main');
  const summary = (watch) => main(watch).locator('[data-summary] li');

  test('a fresh installation: all clear, nothing recorded, no projects', async () => {
    const watch = await signedInPage();
    await watch.goto('/dashboard');
    const page = main(watch);
    await page.getByText('All clear — nothing risky in your recent AI activity. Tarnwick is watching.', { exact: true }).waitFor();
    await page.getByText('No projects yet. Install Tarnwick into a workspace to create the first one.', { exact: true }).waitFor();
    await page.locator('[data-summary] ul').waitFor();
    assert.deepEqual(await summary(watch).allTextContents(),
      ['Nothing recorded yet. As soon as an AI assistant does work in one of your projects, this page fills in on its own.']);
    assert.equal(await page.getByRole('group', { name: 'Projects being watched' }).locator('[data-stat-value]').textContent(), '0');
    await page.getByRole('heading', { name: 'Nothing yet' }).waitFor();
    await page.getByText('As your team works with AI, what Tarnwick learns shows up here.', { exact: true }).waitFor();
    const insights = watch.clientRequests().find((entry) => entry.route === 'adminInsights');
    assert.equal(new URL(insights.url).search, '?rangeDays=30');
    await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
    await watch.screenshot('workspace-overview-fresh');

    await watch.page.getByRole('link', { name: 'Projects' }).click();
    await page.getByRole('heading', { name: 'No projects yet' }).waitFor();
    await page.getByText('Install Tarnwick into a workspace and the project appears here after the first sync.', { exact: true }).waitFor();
    await finish(watch);
  });

  describe('seeded through the API', () => {
    let harbour;
    let markup;
    before(async () => {
      harbour = await installation.createProject('Harbour', { description: 'Cargo tracking' });
      markup = await installation.createProject(MARKUP_NAME, { description: 'looks like markup' });
      const reply = await installation.ingestReceipts(harbour, RECEIPTS);
      assert.equal(reply.ingested, RECEIPTS.length);
    });

    test('the overview: the banner, the summary, the figures and the newest activity', async () => {
      const watch = await signedInPage();
      await watch.goto('/dashboard');
      const page = main(watch);
      await page.getByText('Heads up — Tarnwick recently stopped some risky AI actions. The activity list below shows exactly what happened.', { exact: true }).waitFor();
      await page.locator('[data-summary] ul').waitFor();
      assert.deepEqual(await summary(watch).allTextContents(), [
        'Tarnwick is watching 2 projects in this workspace.',
        'It pulled the AI back on task 1 time, caught 2 guesses about things that don\'t exist, stopped 1 made-up change — each one a mistake that never reached your product.',
      ]);
      assert.deepEqual(await summary(watch).locator('strong').allTextContents(), ['2 projects', '1 time', '2 guesses', '1 made-up change']);
      const stat = (label) => page.getByRole('group', { name: label }).locator('strong, [data-stat-value]').first().textContent();
      assert.deepEqual(await Promise.all(['Projects being watched', 'Tasks in progress', 'AI actions today', 'Stopped today'].map(stat)), ['2', '0', '3', '1']);
      assert.deepEqual(await Promise.all(['Kept on task', 'Guesses caught', 'Made-up changes stopped', 'Times Tarnwick stepped in'].map(stat)), ['1', '2', '1', '2']);
      await page.getByText('Over the last 30 days, across every project.', { exact: true }).waitFor();

      const rows = page.getByRole('region', { name: 'What just happened' }).locator('tbody tr');
      assert.equal(await rows.count(), 3);
      const activity = await rows.evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(0, 2).map((cell) => cell.textContent)));
      assert.deepEqual(activity.map(([, what]) => what).sort(),
        ['An AI assistant did some work', 'Claude used Bash', 'codex used edit']);
      assert.deepEqual(activity.find(([, what]) => what === 'Claude used Bash')[0], 'Blocked');
      assert.deepEqual(activity.find(([, what]) => what === 'An AI assistant did some work')[0], 'Asked first');
      await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
      await watch.screenshot('workspace-overview-seeded');

      const from = watch.requests.length;
      await page.getByRole('region', { name: 'What just happened' }).getByRole('button', { name: 'Refresh' }).click();
      await waitForRequest(watch, (entry) => entry.route === 'adminDashboard', { from });

      await rows.filter({ hasText: 'Claude used Bash' }).click();
      await watch.page.waitForURL(`${installation.origin}/dashboard/projects/${harbour.id}/receipts`);
      await finish(watch);
    });

    test('the insights page: each range and the project choice reload it; the rings are drawn', async () => {
      const watch = await signedInPage();
      await watch.goto('/dashboard/insights');
      const page = main(watch);
      const rings = page.locator('[data-outcome-rings]');
      await page.locator('[data-summary] ul').waitFor();
      assert.equal(await page.getByRole('group', { name: 'AI work sessions helped' }).locator('[data-stat-value]').textContent(), 'None yet');
      await rings.waitFor();
      assert.deepEqual((await rings.locator('[data-ring]').evaluateAll((groups) => groups.map((group) => group.dataset.ring))).sort(),
        ['Allowed', 'Asked first', 'Blocked']);
      assert.deepEqual(await rings.locator('text').allTextContents(), ['3', 'actions']);
      assert.deepEqual((await rings.getByRole('list', { name: 'Outcomes' }).locator('li').allTextContents()).sort(),
        ['Allowed 33%', 'Asked first 33%', 'Blocked 33%']);
      await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
      await watch.screenshot('workspace-insights');

      // Each choice loads the figures again, with its own query.
      const reloads = async (choose, search) => {
        const from = watch.requests.length;
        await choose();
        await waitForRequest(watch, (entry) => entry.route === 'adminInsights' && new URL(entry.url).search === search, { from });
      };
      for (const days of [7, 90, 30]) {
        await reloads(() => page.getByRole('tab', { name: `Last ${days} days` }).click(), `?rangeDays=${days}`);
        assert.equal(await page.getByRole('tab', { name: `Last ${days} days` }).getAttribute('aria-selected'), 'true');
      }
      await reloads(() => page.getByLabel('Project').selectOption({ label: 'Harbour' }), `?rangeDays=30&projectId=${harbour.id}`);
      await rings.waitFor();
      await reloads(() => page.getByLabel('Project').selectOption({ label: 'All projects' }), '?rangeDays=30');
      await finish(watch);
    });

    test('a name that looks like markup is shown as typed and makes no element', async () => {
      const watch = await signedInPage();
      await watch.goto('/dashboard');
      const page = main(watch);
      const noImages = async (where) => assert.equal(await watch.page.locator('main img').count(), 0, `no image made from the name: ${where}`);
      await page.getByRole('region', { name: 'Your projects' }).getByText(MARKUP_NAME, { exact: true }).waitFor();
      await noImages('overview');

      await watch.page.getByRole('link', { name: 'Projects' }).click();
      const row = page.locator('tbody tr', { hasText: 'looks like markup' });
      assert.equal(await row.locator('td').first().textContent(), MARKUP_NAME);
      assert.equal(await row.locator('td').first().locator('*').count(), 0);
      await noImages('project list');

      await watch.page.getByRole('link', { name: 'Insights' }).click();
      await page.getByLabel('Project').selectOption({ label: MARKUP_NAME });
      await waitForRequest(watch, (entry) => entry.route === 'adminInsights' && entry.url.includes(markup.id));
      const sentence = summary(watch).first();
      await sentence.filter({ hasText: 'No AI activity has been recorded for' }).waitFor();
      assert.equal(await sentence.textContent(),
        `No AI activity has been recorded for ${MARKUP_NAME} in the last 30 days. This page fills in automatically once an AI assistant does work.`);
      assert.deepEqual(await sentence.locator('strong').allTextContents(), [MARKUP_NAME]);
      assert.equal(await sentence.locator('strong > *').count(), 0, 'the name is text, not elements');
      await noImages('insights');
      await finish(watch);
    });

    test('the project list searches name, description and status; a row opens the project', async () => {
      const watch = await signedInPage();
      await watch.goto('/dashboard/projects');
      const page = main(watch);
      const names = () => page.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => tr.cells[0].textContent).sort());
      await page.locator('tbody tr').nth(1).waitFor();
      assert.deepEqual(await names(), [MARKUP_NAME, 'Harbour'].sort());
      const search = page.getByRole('searchbox', { name: 'Search projects' });
      for (const [term, expected] of [['  CARGO ', ['Harbour']], ['harb', ['Harbour']], ['MARKUP', [MARKUP_NAME]], ['Active', [MARKUP_NAME, 'Harbour'].sort()]]) {
        await search.fill(term);
        await watch.page.waitForFunction(([want]) => {
          const rows = [...document.querySelectorAll('[data-layout] main tbody tr')].map((tr) => tr.cells[0].textContent).sort();
          return JSON.stringify(rows) === want;
        }, [JSON.stringify(expected)]);
      }
      await search.fill('no such project');
      await page.getByRole('heading', { name: 'No matching projects' }).waitFor();
      await search.fill('');
      await page.locator('tbody tr', { hasText: 'Harbour' }).click();
      await watch.page.waitForURL(`${installation.origin}/dashboard/projects/${harbour.id}`);
      await finish(watch);
    });
  });
});
