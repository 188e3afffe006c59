// The neural network page in chromium against the real server: first with no
// project in the workspace, then over the memory of support/memory_seed.mjs
// (plus a second, empty project): the tabs and the project choice, the recall
// settings, the insights, the memory browser with its dialog, and the recall
// preview.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { browserSuite, fieldShows, finishListPage, missingRoutes, testInstallation, waitForRequest } from './support/harness.mjs';
import { seedMemory, sessionHash } from './support/memory_seed.mjs';

const PASSWORD = 'neural network pages';
const ROUTES = ['adminApiKeyCreate', 'contextIngest', 'adminProjectMemory', 'adminProjectMemoryDetail',
  'memoryRecallConfig', 'memoryRecallInsights', 'memoryRecallPreview'];
const PAGE = '/dashboard/neural-network';
// A conversation label that would be markup if it were ever parsed as HTML.
const MARKUP_LABEL = '<img src=x onerror="window.__injected=1"> **not bold**';

const { installation, absent, skip } = await testInstallation(ROUTES);

describe('neural network page', { skip: skip || missingRoutes(absent, ROUTES) }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  const open = async (options = {}) => {
    const watch = await suite.signedInPage({ viewport: { width: 1280, height: 900 }, ...options });
    await watch.goto(PAGE);
    return watch;
  };
  const main = (watch) => watch.page.locator('[data-layout] main');
  const sent = (watch, route, method) => watch.clientRequests().filter((entry) => entry.route === route && (!method || entry.method === method));
  const queryOf = (entry) => Object.fromEntries(new URL(entry.url).searchParams);

  test('without projects: only the section asking for an installation', async () => {
    const watch = await open();
    const page = main(watch);
    await page.getByRole('heading', { name: 'Neural Network' }).waitFor();
    await page.getByText('Reuse what your sessions already figured out, matched by exact file content.').waitFor();
    await page.getByText(/Install Tarnwick into a workspace to create a project first/).waitFor();
    assert.equal(await page.getByRole('tab').count(), 0);
    assert.equal(sent(watch, 'memoryRecallConfig').length, 0, 'no project, nothing to load');
    await finishListPage(watch);
  });

  describe('over seeded memory', () => {
    let seed;
    let quiet;
    before(async () => {
      seed = await seedMemory(installation);
      quiet = await installation.createProject('Quiet cove');
      const reply = await installation.api('contextIngest', {
        method: 'POST',
        owner: false,
        headers: { 'x-tarnwick-api-key': seed.ben.apiKey, 'x-tarnwick-project-key': seed.project.projectKey },
        body: {
          projectId: seed.project.id,
          userId: seed.ben.userId,
          memories: [{
            userId: seed.ben.userId, sessionKeyHash: sessionHash('ben:markup'), conversationLabel: MARKUP_LABEL,
            agentName: 'codex', memorySummary: 'A label that looks like markup.', decisions: '<b>kept as text</b>',
          }],
        },
      });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
    });

    // Picks the project of the page's project choice.
    const choose = (watch, project) => main(watch).getByLabel('Project').selectOption(project.id);
    // The page on the seeded project with one of its tabs chosen.
    const openTab = async (tab) => {
      const watch = await open();
      const page = main(watch);
      await choose(watch, seed.project);
      await page.getByRole('tab', { name: tab }).click();
      return { watch, page };
    };

    test('four tabs; a project change starts the tab afresh and drops unsaved settings', async () => {
      const watch = await open();
      const page = main(watch);
      const tabs = page.getByRole('tablist', { name: 'Neural network' }).getByRole('tab');
      await tabs.first().waitFor();
      assert.deepEqual(await tabs.allTextContents(), ['Management', 'Insights', 'Memory browser', 'Preview recall']);
      assert.equal(await page.getByRole('tab', { selected: true }).first().textContent(), 'Management');
      assert.deepEqual(
        (await page.getByLabel('Project').locator('option').allTextContents()).sort(),
        ['Harbour billing', 'Quiet cove'],
      );

      await choose(watch, seed.project);
      const topK = page.getByLabel('Most memories per session');
      await page.getByRole('button', { name: 'Save Settings' }).and(page.locator(':enabled')).waitFor();
      await topK.fill('31');
      assert.equal(await topK.inputValue(), '31');
      const before = sent(watch, 'memoryRecallConfig').length;
      await choose(watch, quiet);
      await waitForRequest(watch, (entry) => entry.route === 'memoryRecallConfig' && queryOf(entry).projectId === quiet.id);
      await choose(watch, seed.project);
      await page.getByRole('button', { name: 'Save Settings' }).and(page.locator(':enabled')).waitFor();
      assert.equal(await page.getByLabel('Most memories per session').inputValue(), '8', 'the unsaved 31 is gone');
      assert.equal(sent(watch, 'memoryRecallConfig').length, before + 2, 'each project change reloads the tab');
      assert.equal(sent(watch, 'memoryRecallConfig', 'POST').length, 0);

      // The chosen tab stays when the project changes.
      await page.getByRole('tab', { name: 'Preview recall' }).click();
      await page.getByRole('heading', { name: 'Preview recall' }).waitFor();
      await choose(watch, quiet);
      await page.getByRole('heading', { name: 'Preview recall' }).waitFor();
      assert.equal(await page.getByRole('tab', { selected: true }).first().textContent(), 'Preview recall');
      await finishListPage(watch);
    });

    test('management: the team scope waits for the acknowledgement; what is saved is shown after a reload', async () => {
      const { watch, page } = await openTab('Management');
      const save = page.getByRole('button', { name: 'Save Settings' });
      await save.and(page.locator(':enabled')).waitFor();
      assert.equal(await page.getByRole('switch', { name: 'Enable wide recall' }).textContent(), 'On', 'stored default: on');
      // The caption names the default the server answered with, as the switch shows it.
      const caption = (word) => page.getByText(`Control whether new sessions reuse what other sessions already figured out about the same files. ${word} by default.`, { exact: true });
      await caption('On').waitFor();
      assert.equal(await page.getByRole('tab', { name: 'You only' }).getAttribute('aria-selected'), 'true');

      await page.getByRole('tab', { name: 'Your whole team' }).click();
      await page.getByText('This shares distilled memory across your team.').waitFor();
      const acknowledge = page.getByRole('switch', { name: 'Acknowledge team sharing' });
      assert.equal(await acknowledge.textContent(), 'Off');
      assert.equal(await save.isDisabled(), true, 'no save before the acknowledgement');
      await acknowledge.click();
      assert.equal(await save.isDisabled(), false);
      await acknowledge.click();
      assert.equal(await save.isDisabled(), true);
      // Back to "You only" clears it; the team again asks afresh.
      await acknowledge.click();
      await page.getByRole('tab', { name: 'You only' }).click();
      assert.equal(await acknowledge.count(), 0);
      await page.getByRole('tab', { name: 'Your whole team' }).click();
      assert.equal(await acknowledge.textContent(), 'Off');
      await acknowledge.click();

      // The fields: negatives give 0, letters keep the value, the decay floor stays within 1.
      const field = (label) => page.getByLabel(label);
      await field('Most memories per session').fill('12 items');
      await field('Token budget per session').fill('-5');
      // A value other than the default first, so a reset to it would show.
      await field('Half-life in days').fill('45');
      await field('Half-life in days').blur();
      await field('Half-life in days').fill('abc');
      await field('Decay floor').fill('1.5');
      await field('Confirmations before team trust').fill('3');
      await page.getByRole('switch', { name: 'Enable wide recall' }).click();
      await save.click();
      await page.getByText('Saved. New sessions on this project will use these settings.').waitFor();
      const [posted] = sent(watch, 'memoryRecallConfig', 'POST');
      assert.deepEqual(JSON.parse(posted.postData), {
        projectId: seed.project.id,
        data: { enabled: false, scope: 'team', topK: 12, tokenBudget: 0, halfLifeDays: 45, decayFloor: 1, validateCorroborationN: 3 },
      });
      const stored = await installation.api('memoryRecallConfig', { query: { projectId: seed.project.id } });
      assert.equal(stored.body.config.scope, 'team');
      assert.equal(stored.body.config.topK, 12);

      await watch.page.reload();
      await choose(watch, seed.project);
      await save.and(page.locator(':enabled')).waitFor();
      await fieldShows(field('Most memories per session'), '12');
      assert.deepEqual(
        await Promise.all(['Most memories per session', 'Token budget per session', 'Half-life in days', 'Decay floor',
          'Confirmations before team trust'].map((label) => field(label).inputValue())),
        ['12', '0', '45', '1', '3'],
      );
      assert.equal(await page.getByRole('switch', { name: 'Enable wide recall' }).textContent(), 'Off');
      await caption('Off').waitFor();
      assert.equal(await page.getByRole('tab', { name: 'Your whole team' }).getAttribute('aria-selected'), 'true');
      assert.equal(await page.getByRole('switch', { name: 'Acknowledge team sharing' }).count(), 0, 'the team scope is stored');
      await watch.page.locator('#tarnwick-boot-loader').waitFor({ state: 'detached' });
      await watch.screenshot('neural-network-management');
      await finishListPage(watch);
    });

    test('insights: the range row, the six figures (no recall logged yet) and the glossary', async () => {
      const { watch, page } = await openTab('Insights');
      await page.getByText('What remembering did for this project').waitFor();
      const range = page.getByRole('tablist', { name: 'Range' });
      assert.equal(await range.getByRole('tab', { selected: true }).textContent(), await range.getByRole('tab').nth(1).textContent());
      await page.getByText('Nothing has been brought back into a conversation yet.').waitFor();
      for (const label of ['Conversations that got memory', 'Times memory came back', 'Distinct memories reused', 'How often it helped',
        'Retired after code changed', 'Held back to stay lean']) {
        await page.getByText(label, { exact: true }).waitFor();
      }
      await page.getByText('The AI acted on 0 of the 0 memories brought back').waitFor();
      assert.equal(await page.getByText('None', { exact: true }).count(), 2);
      await range.getByRole('tab').first().click();
      await waitForRequest(watch, (entry) => entry.route === 'memoryRecallInsights' && queryOf(entry).range === '7');
      for (const entry of sent(watch, 'memoryRecallInsights')) assert.equal(queryOf(entry).projectId, seed.project.id);
      for (const term of ['Memory', 'Recall', 'Retired memory', 'Memory budget', 'AI work session']) {
        await page.getByText(term, { exact: true }).first().waitFor();
      }
      await watch.screenshot('neural-network-insights');
      await finishListPage(watch);
    });

    test('memory browser: the table, the dialog closed by "Close" and by a click outside, a trust', async () => {
      const { watch, page } = await openTab('Memory browser');
      const retry = page.locator('tbody tr').filter({ hasText: 'Retry backoff for the upload client' });
      await retry.waitFor();
      const list = sent(watch, 'adminProjectMemory').pop();
      assert.deepEqual(queryOf(list), { projectId: seed.project.id, page: '1', pageSize: '50', pathways: 'true' });
      assert.equal(await page.locator('tbody tr').count(), seed.entryCount + 1, 'every memory entry of the project');
      assert.deepEqual(await retry.locator('td').allTextContents().then((cells) => cells.slice(1, 4)), ['claude_code', 'Needs review', '420']);

      // Markup in a label stays text.
      const markup = page.locator('tbody tr').filter({ hasText: '**not bold**' });
      assert.equal(await markup.locator('td').first().textContent(), MARKUP_LABEL);
      assert.equal(await page.locator('tbody img').count(), 0);

      // The dialog, closed by its button.
      await retry.click();
      const dialog = watch.page.getByRole('dialog', { name: 'Retry backoff for the upload client' });
      await dialog.getByText('Never retry a 4xx reply').waitFor();
      const detail = sent(watch, 'adminProjectMemoryDetail').pop();
      assert.deepEqual(queryOf(detail), { projectId: seed.project.id, sessionKeyHash: seed.ada.sessions.retry });
      assert.deepEqual(await dialog.locator('section h3').allTextContents(),
        ['Decisions', 'Constraints', 'Open questions', 'Next steps', 'Where it came from']);
      assert.deepEqual(await dialog.getByRole('region', { name: 'Decisions' }).locator('li').allTextContents(),
        ['Cap the backoff at 30 seconds', 'Retry only idempotent requests']);
      assert.deepEqual(await dialog.getByRole('region', { name: 'Where it came from' }).locator('dd').allTextContents(),
        ['Ada Lane', 'claude_code', 'src/upload/client.ts', 'a1b2c3d4e5f60718']);
      await dialog.getByText('Needs review', { exact: true }).waitFor();
      await dialog.getByText('confirmed 2x', { exact: true }).waitFor();
      await dialog.getByText('Distilled, tokenized facts only. Raw source is never stored or shown.').waitFor();
      await watch.screenshot('neural-network-dialog');
      await dialog.getByRole('button', { name: 'Close' }).click();
      await dialog.waitFor({ state: 'detached' });

      // A click inside leaves it open; one outside closes it.
      await retry.click();
      await dialog.getByText('Never retry a 4xx reply').waitFor();
      await dialog.getByText('Distilled, tokenized facts only. Raw source is never stored or shown.').click();
      assert.equal(await dialog.isVisible(), true);
      await watch.page.mouse.click(8, 8);
      await dialog.waitFor({ state: 'detached' });

      // Markup in the dialog's title and lists stays text too.
      await markup.click();
      const markupDialog = watch.page.getByRole('dialog', { name: MARKUP_LABEL });
      await markupDialog.getByText('<b>kept as text</b>', { exact: true }).waitFor();
      assert.equal(await markupDialog.locator('h2').textContent(), MARKUP_LABEL);
      assert.equal(await markupDialog.locator('b, img').count(), 0);
      assert.equal(await watch.page.evaluate(() => window.__injected), undefined);
      await markupDialog.getByRole('button', { name: 'Close' }).click();

      // Trust one conversation: the dialog and the table both follow.
      const lint = page.locator('tbody tr').filter({ hasText: 'Lint rules' });
      await lint.click();
      const lintDialog = watch.page.getByRole('dialog', { name: 'Lint rules' });
      const trust = lintDialog.getByRole('button', { name: 'Trust This Memory' });
      await trust.and(lintDialog.locator(':enabled')).waitFor();
      const from = watch.requests.length;
      await trust.click();
      await lintDialog.getByText('Memory is now active.').waitFor();
      const [moderation] = sent(watch, 'adminProjectMemoryDetail', 'POST');
      assert.deepEqual(JSON.parse(moderation.postData), { projectId: seed.project.id, sessionKeyHash: seed.ben.sessions['ben-lint'], action: 'trust' });
      await lintDialog.getByText('Trusted', { exact: true }).waitFor();
      assert.equal(await trust.isDisabled(), true);
      await waitForRequest(watch, (entry) => entry.route === 'adminProjectMemory', { from });
      await lintDialog.getByRole('button', { name: 'Close' }).click();
      await page.locator('tbody tr').filter({ hasText: 'Lint rules' }).locator('td').nth(2).filter({ hasText: 'Trusted' }).waitFor();
      const stored = await installation.api('adminProjectMemoryDetail', { query: { projectId: seed.project.id, sessionKeyHash: seed.ben.sessions['ben-lint'] } });
      assert.equal(stored.body.item.status, 'active');

      // The search goes to the server, debounced.
      await page.getByRole('searchbox', { name: 'Search conversations' }).fill('backoff');
      await waitForRequest(watch, (entry) => entry.route === 'adminProjectMemory' && queryOf(entry).search === 'backoff');
      await page.locator('tbody tr').filter({ hasText: 'Lint rules' }).waitFor({ state: 'detached' });
      await retry.waitFor();
      const searched = sent(watch, 'adminProjectMemory').filter((entry) => queryOf(entry).search !== undefined);
      assert.deepEqual(searched.map((entry) => queryOf(entry).search), ['backoff'], 'one request for the typed word');
      await finishListPage(watch);
    });

    test('phone layout: the tabs, the project choice and the dialog over the cards', async () => {
      const watch = await open({ viewport: { width: 390, height: 844 } });
      const page = watch.page;
      await page.locator('[data-layout="phone"]').waitFor();
      await page.getByRole('tab', { name: 'Memory browser' }).click();
      await page.getByLabel('Project').selectOption(seed.project.id);
      const card = page.locator('li[data-clickable="true"]').filter({ hasText: 'Retry backoff for the upload client' });
      await card.click();
      const dialog = page.getByRole('dialog', { name: 'Retry backoff for the upload client' });
      await dialog.getByText('Never retry a 4xx reply').waitFor();
      const box = await dialog.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 390, 'the dialog fits the phone');
      await watch.screenshot('neural-network-phone-dialog');
      await dialog.getByRole('button', { name: 'Close' }).click();
      await dialog.waitFor({ state: 'detached' });
      await finishListPage(watch);
    });

    test('preview recall: paths split at commas and line breaks, the empty result', async () => {
      const { watch, page } = await openTab('Preview recall');
      const button = page.getByRole('button', { name: 'Preview Recall' });
      await button.waitFor();
      const paths = page.getByLabel('File paths, one per line');
      assert.equal(await button.isDisabled(), true, 'disabled while blank');
      await paths.fill('  \n ');
      assert.equal(await button.isDisabled(), true);
      await paths.fill('a.ts, b.ts');
      await button.click();
      await page.getByText('Nothing would cross over for those files yet.').waitFor();
      await page.getByText('0 would cross over', { exact: true }).waitFor();
      const [first] = sent(watch, 'memoryRecallPreview');
      assert.deepEqual(queryOf(first), { projectId: seed.project.id, paths: 'a.ts,b.ts' });
      await paths.fill('src/upload/client.ts\n\n , lib/x.ts');
      await button.click();
      await waitForRequest(watch, (entry) => entry.route === 'memoryRecallPreview' && queryOf(entry).paths === 'src/upload/client.ts,lib/x.ts');
      await page.getByText(/would cross over$/).waitFor();
      await watch.screenshot('neural-network-preview');
      await finishListPage(watch);
    });
  });
});
