// The memory pages in chromium against the real server: the memory list,
// one person's memory map with its moderation, and the memory detail, over
// session memory that two client users reported through "contextIngest"
// with keys of their own (support/memory_seed.mjs).
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { browserSuite, finishListPage, missingRoutes, testInstallation } from './support/harness.mjs';
import { STABLE_FACT, seedMemory, sessionHash } from './support/memory_seed.mjs';

const PASSWORD = 'memory pages in chromium';
const ROUTES = ['adminProjectMemory', 'adminProjectMemoryDetail', 'contextIngest', 'adminApiKeyCreate', 'memoryRecallInsights'];
const DESKTOP = { width: 1280, height: 900 };

const { installation, absent, skip } = await testInstallation(ROUTES);

describe('memory pages', { skip: skip || missingRoutes(absent, ROUTES) }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  let seed;
  before(async () => {
    seed = await seedMemory(installation);
  });

  const main = (watch) => watch.page.locator('[data-layout] main');
  const path = (below = '') => `/dashboard/projects/${seed.project.id}${below}`;
  // The map's address as the list links to it, the user id URI-encoded.
  const mapHref = (user) => path(`/memory/map/${encodeURIComponent(user.userId)}`);

  async function open(pathname, viewport = DESKTOP) {
    const watch = await suite.signedInPage({ viewport });
    await watch.goto(pathname);
    return watch;
  }

  // The stored memory record of a session, as "adminProjectMemoryDetail"
  // reads it for the owner.
  async function storedMemory(sessionKeyHash) {
    const reply = await installation.api('adminProjectMemoryDetail', { query: { projectId: seed.project.id, sessionKeyHash } });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    return reply.body.item;
  }

  // The side panel's memory text.
  const panelText = (watch) => main(watch).getByRole('complementary', { name: 'Selected memory' }).locator('[data-memory-text]');
  const node = (watch, sessionKeyHash) => watch.page.locator(`[data-node-id="${sessionKeyHash}"]`);
  const moderations = (watch) => watch.clientRequests()
    .filter((entry) => entry.route === 'adminProjectMemoryDetail' && entry.method === 'POST')
    .map((entry) => JSON.parse(entry.postData));

  async function openMap(viewport = DESKTOP) {
    const watch = await open(mapHref(seed.ada), viewport);
    await watch.page.locator('[data-layer="nodes"] [data-node-id]').first().waitFor();
    return watch;
  }

  test('the list shows one brain per person and opens their map; a search finding only sessions shows none', async () => {
    const watch = await open(path('/memory'));
    const page = main(watch);
    await page.getByRole('heading', { name: 'Memory' }).waitFor();
    const rows = page.locator('tbody tr');
    await page.getByText('Ada Lane', { exact: true }).waitFor();
    assert.equal(await rows.count(), 2, 'the plain session entries are not brains');
    const cells = await rows.evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
    // Name cells hold the name with the user id under it.
    const byName = Object.fromEntries(cells.map((row) => [row[0], row]));
    // The seed's brains had their last dream cycle two hours ago.
    assert.deepEqual(byName['Ada Laneada@harbour'].slice(1), ['Harbour billing', '62%', '2h ago', '14']);
    assert.deepEqual(byName['Ben Okaforben@harbour'].slice(1), ['Harbour billing', '35%', '2h ago', '6']);
    // The pager is the reply's: every memory row of the project, on one page.
    await page.getByText(`1-${seed.entryCount} of ${seed.entryCount} brains · Page 1 of 1`).waitFor();

    await page.getByLabel('Search brains').fill(seed.plainOnlyWord);
    await page.getByText('No brains on this page.').waitFor();
    assert.equal(await page.getByText('No project brains yet').count(), 0);
    const searched = watch.clientRequests().filter((entry) => entry.route === 'adminProjectMemory'
      && new URL(entry.url).searchParams.get('search') === seed.plainOnlyWord);
    assert.ok(searched.length > 0, 'the search reached the server');
    assert.equal(new URL(searched[0].url).searchParams.get('pageSize'), '25');

    await page.getByLabel('Search brains').fill('');
    await rows.filter({ hasText: 'Ada Lane' }).click();
    await watch.page.waitForURL((url) => url.pathname === mapHref(seed.ada));
    assert.match(watch.pathname(), /\/memory\/map\/ada%40harbour$/);
    await main(watch).getByRole('heading', { name: 'Visual memory map' }).waitFor();
    // The escaped link survives a reload (the server answers the page for it).
    await watch.page.reload();
    await main(watch).getByRole('heading', { name: 'Visual memory map' }).waitFor();
    const nodes = main(watch).locator('[data-layer="nodes"] [data-node-id]');
    await nodes.nth(5).waitFor();
    assert.equal(await nodes.count(), 6);
    await finishListPage(watch);
  });

  test('the map draws the person\'s memories; a click selects, a drag pans, the zoom stops at its limits', async () => {
    const watch = await openMap();
    const page = main(watch);
    const { sessions } = seed.ada;
    // Ada's brain entry and her five sessions, none of Ben's.
    assert.equal(await page.locator('[data-layer="nodes"] [data-node-id]').count(), 6);
    assert.equal(await node(watch, seed.ben.sessions['ben-tests']).count(), 0);
    await page.getByText("Inside Ada Lane's brain").waitFor();
    await page.getByText('6 memories', { exact: true }).waitFor();
    await page.getByText('Pick a memory on the map').waitFor();
    // Rows carry no standing yet: every one needs review, drawn dashed.
    assert.deepEqual(await page.locator('[data-node-id]').evaluateAll((gs) => [...new Set(gs.map((g) => g.dataset.standing))]), ['candidate']);
    assert.equal(await page.locator('[data-layer="core"] [data-core-value]').textContent(), '62%');

    await node(watch, sessions['trust-me']).click();
    await page.getByRole('heading', { name: 'What this memory says' }).waitFor();
    await panelText(watch).filter({ hasText: 'Feature flags are read from config/flags.yaml at start-up; there is no runtime reload.' }).waitFor();
    assert.equal(await node(watch, sessions['trust-me']).getAttribute('data-selected'), 'true');

    // A drag that starts on another node pans the drawing and selects nothing.
    const svg = page.getByRole('group', { name: 'Memory map' });
    const before = await svg.getAttribute('data-pan');
    const box = await node(watch, sessions.retry).boundingBox();
    const start = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await watch.page.mouse.move(start.x, start.y);
    await watch.page.mouse.down();
    await watch.page.mouse.move(start.x + 20, start.y + 12, { steps: 4 });
    await watch.page.mouse.up();
    assert.notEqual(await svg.getAttribute('data-pan'), before);
    assert.equal(await node(watch, sessions.retry).getAttribute('data-selected'), 'false');
    assert.equal(await node(watch, sessions['trust-me']).getAttribute('data-selected'), 'true');

    // A press that moves 4 pixels is still a click.
    const small = await node(watch, sessions.retry).boundingBox();
    await watch.page.mouse.move(small.x + small.width / 2, small.y + small.height / 2);
    await watch.page.mouse.down();
    await watch.page.mouse.move(small.x + small.width / 2 + 4, small.y + small.height / 2, { steps: 2 });
    await watch.page.mouse.up();
    await panelText(watch).filter({ hasText: 'Uploads retry with exponential backoff capped at 30 seconds.' }).waitFor();

    for (let press = 0; press < 6; press += 1) await page.getByRole('button', { name: '+', exact: true }).click();
    assert.equal(await svg.getAttribute('data-zoom'), '4');
    for (let press = 0; press < 9; press += 1) await page.getByRole('button', { name: '−', exact: true }).click();
    assert.equal(await svg.getAttribute('data-zoom'), '0.6');
    await page.getByRole('button', { name: 'Reset' }).click();
    assert.equal(await svg.getAttribute('data-zoom'), '1');
    assert.equal(await svg.getAttribute('data-pan'), '0,0');

    // Every memory as a list, fifteen a page.
    await page.getByText('Page 1 of 1 · 6 memories').waitFor();
    await finishListPage(watch);
  });

  test('"Trust This Memory" trusts a memory needing review; "Forget Forever" asks once, then rejects it', async () => {
    const watch = await openMap();
    const page = main(watch);
    const { sessions } = seed.ada;

    await node(watch, sessions['trust-me']).click();
    const trust = page.getByRole('button', { name: 'Trust This Memory' });
    await trust.click();
    await page.getByText('Done — this memory is now "active". The AI can rely on it.', { exact: true }).waitFor();
    assert.deepEqual(moderations(watch), [{ projectId: seed.project.id, action: 'trust', sessionKeyHash: sessions['trust-me'] }]);
    assert.equal((await storedMemory(sessions['trust-me'])).status, 'active');
    // Reloaded: drawn as trusted, the panel's button now off.
    await page.locator(`[data-node-id="${sessions['trust-me']}"][data-standing="active"]`).waitFor();
    await page.getByText('Trusted', { exact: true }).first().waitFor();
    assert.equal(await trust.isDisabled(), true);

    await node(watch, sessions['forget-me']).click();
    await panelText(watch).filter({ hasText: 'The staging server answers on port 8443 of the old build host.' }).waitFor();
    const forget = page.getByRole('button', { name: 'Forget Forever' });
    await forget.click();
    await page.getByRole('button', { name: 'Really Forget?' }).waitFor();
    assert.equal(moderations(watch).length, 1, 'the first press sends nothing');
    await page.getByRole('button', { name: 'Really Forget?' }).click();
    await page.getByText("Forgotten. This memory won't be shown to the AI again.", { exact: true }).waitFor();
    assert.deepEqual(moderations(watch)[1], { projectId: seed.project.id, action: 'reject', sessionKeyHash: sessions['forget-me'] });
    await page.getByText('Pick a memory on the map').waitFor();
    assert.equal((await storedMemory(sessions['forget-me'])).status, 'rejected');
    await node(watch, sessions['forget-me']).waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-layer="nodes"] [data-node-id]').count(), 5);
    // The list still has it, as rejected.
    await page.locator('li button').filter({ hasText: 'Rejected' }).waitFor();

    // Choosing another memory takes back a pending "Really Forget?".
    await node(watch, sessions.retry).click();
    await page.getByRole('button', { name: 'Forget Forever' }).click();
    await node(watch, sessions['billing-1']).click();
    await page.getByRole('button', { name: 'Forget Forever' }).waitFor();
    assert.equal(moderations(watch).length, 2);
    await finishListPage(watch);
  });

  test('memory text is shown as typed, markup and all', async () => {
    const typed = '<img src=x onerror="window.__memoryInjected=1"> **not bold** & <b>not bold</b>';
    const session = sessionHash('ben:typed');
    const reply = await installation.api('contextIngest', {
      method: 'POST', headers: { 'x-tarnwick-project-key': seed.project.projectKey },
      body: { projectId: seed.project.id, memories: [{ userId: seed.ben.userId, sessionKeyHash: session, memorySummary: typed, memoryType: '<i>type</i>' }] },
    });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    const watch = await open(mapHref(seed.ben));
    await node(watch, session).click();
    await panelText(watch).filter({ hasText: typed }).waitFor();
    assert.equal(await panelText(watch).textContent(), typed);
    assert.equal(await node(watch, session).locator('title').textContent(), `${typed}\n<i>type</i> · Needs review`);
    await main(watch).locator('[data-layer="sectors"] text').filter({ hasText: '<i>type</i> · 1' }).waitFor();
    assert.equal(await main(watch).locator('img, b, i').count(), 0);
    assert.equal(await watch.page.evaluate(() => window.__memoryInjected), undefined);
    await finishListPage(watch);
  });

  test('a detail opened as "pathway:<id>" and as "recall:<session>", answered by the session key', async () => {
    const watch = await open(path(`/memory/pathway:${seed.stablePathwayId}`));
    const page = main(watch);
    await page.getByRole('heading', { name: 'Consolidated Memory' }).waitFor();
    await page.getByText('Project/user memory pathway.').waitFor();
    await page.getByText('1 source supports this pathway.', { exact: true }).waitFor();
    await page.getByText('Consolidated', { exact: true }).waitFor();
    await page.getByText('Consolidated for future recall').waitFor();
    // A pathway keeps its remembered text in memoryText; the card shows it.
    await page.getByRole('listitem').filter({ hasText: STABLE_FACT }).first().waitFor();
    assert.equal(await page.getByRole('button', { name: 'Trust This Memory' }).isDisabled(), true);
    const pathwayAsked = watch.clientRequests().filter((entry) => entry.route === 'adminProjectMemoryDetail');
    assert.equal(pathwayAsked.length, 1);
    const pathwayQuery = Object.fromEntries(new URL(pathwayAsked[0].url).searchParams);
    assert.deepEqual(pathwayQuery, {
      projectId: seed.project.id, pathwayGroupKey: `pathway:${seed.stablePathwayId}`, memoryId: seed.stablePathwayId, pathwayId: seed.stablePathwayId,
    });

    // The recall id is a session hash: "recallId" finds nothing (an expected
    // 404), the pathway key "session:<id>" answers.
    const retry = seed.ada.sessions.retry;
    watch.allow({ status: 404, route: 'adminProjectMemoryDetail', method: 'GET' });
    const from = watch.requests.length;
    await watch.goto(path(`/memory/recall:${retry}`));
    await page.getByRole('heading', { name: 'Memory used for recall' }).waitFor();
    const card = page.getByRole('article', { name: 'Retry backoff for the upload client' });
    await card.waitFor();
    assert.deepEqual(await card.locator('li').allTextContents(), [
      'Uploads retry with exponential backoff capped at 30 seconds.',
      'Cap the backoff at 30 seconds',
      'Retry only idempotent requests',
      'Never retry a 4xx reply',
    ]);
    await card.getByText('Claude Code', { exact: true }).waitFor();
    await card.getByText('Helpful brief', { exact: true }).waitFor();
    const asked = watch.apiRequests(from).filter((entry) => entry.route === 'adminProjectMemoryDetail')
      .map((entry) => ({ query: Object.fromEntries(new URL(entry.url).searchParams), status: entry.status }));
    assert.deepEqual(asked, [
      { query: { projectId: seed.project.id, recallId: retry }, status: 404 },
      { query: { projectId: seed.project.id, pathwayGroupKey: `session:${retry}`, sessionKeyHash: retry }, status: 200 },
    ]);

    await card.getByRole('button', { name: 'Stop Using It' }).click();
    await page.getByText('Memory is now quarantined.', { exact: true }).waitFor();
    assert.deepEqual(moderations(watch), [{ projectId: seed.project.id, action: 'quarantine', sessionKeyHash: retry }]);
    await card.getByText('Not used', { exact: true }).waitFor();
    assert.equal(await card.getByRole('button', { name: 'Stop Using It' }).isDisabled(), true);
    await finishListPage(watch);
  });

  test('on the phone the map is not there and a memory opens as a record', async () => {
    const phone = { width: 400, height: 800 };
    const watch = await open(mapHref(seed.ada), phone);
    await watch.page.locator('[data-layout="phone"]').waitFor();
    await watch.page.waitForURL((url) => url.pathname === '/dashboard');
    await watch.goto(path(`/memory/${seed.ben.sessions['ben-lint']}`));
    await watch.page.locator('[data-layout="phone"]').waitFor();
    await main(watch).getByText('The linter forbids default exports in src/.').first().waitFor();
    assert.equal(await main(watch).getByRole('heading', { name: 'Memory used for recall' }).count(), 0);
    await finishListPage(watch);
  });

  test('brains only on page 2: the first page says so, "Next" reaches them and a row opens the map', async () => {
    // A project of its own: its two brains are the oldest of 34 rows, behind
    // 25 newer plain sessions.
    const archive = await seedMemory(installation, { projectName: 'Harbour archive' });
    const newer = 25;
    for (let index = 0; index < newer; index += 1) {
      const reply = await installation.api('contextIngest', {
        method: 'POST', headers: { 'x-tarnwick-project-key': archive.project.projectKey },
        body: {
          projectId: archive.project.id,
          memories: [{ userId: archive.ben.userId, sessionKeyHash: sessionHash(`archive:${index}`), memorySummary: `Archived session ${index}` }],
        },
      });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
    }
    const total = archive.entryCount + newer;
    const listed = await installation.api('adminProjectMemory', { query: { projectId: archive.project.id, page: 1, pageSize: 25 } });
    assert.equal(listed.body.total, total);
    assert.ok(listed.body.items.every((row) => row.memoryType !== 'project_user_brain'), 'page 1 holds no brain');

    const watch = await open(`/dashboard/projects/${archive.project.id}/memory`);
    const page = main(watch);
    await page.getByText('No brains on this page.').waitFor();
    await page.getByText(`1-25 of ${total} brains · Page 1 of 2`).waitFor();
    assert.equal(await page.getByText('No project brains yet').count(), 0);
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText(`26-${total} of ${total} brains · Page 2 of 2`).waitFor();
    const rows = page.locator('tbody tr');
    await rows.filter({ hasText: 'Ben Okafor' }).waitFor();
    assert.equal(await rows.count(), 2);
    assert.equal(await page.getByRole('button', { name: 'Next' }).isDisabled(), true);
    await rows.filter({ hasText: 'Ada Lane' }).click();
    await watch.page.waitForURL((url) => url.pathname === `/dashboard/projects/${archive.project.id}/memory/map/${encodeURIComponent(archive.ada.userId)}`);
    await page.locator('[data-layer="nodes"] [data-node-id]').first().waitFor();
    await finishListPage(watch);
  });

  test('at 390 a desktop pathway or recall link shows its record; the list keeps the person there', async () => {
    const phone = { width: 390, height: 844 };
    const watch = await open(path(`/memory/pathway:${seed.stablePathwayId}`), phone);
    await watch.page.locator('[data-layout="phone"]').waitFor();
    const page = main(watch);
    const saved = page.locator('[data-field="Saved memory"]');
    await saved.filter({ hasText: STABLE_FACT }).waitFor();
    assert.equal(await page.getByText('That item could not be found.').count(), 0);

    // A recall id that is a session: "recallId" misses (an expected 404),
    // then the session's pathway key answers, as on the desktop.
    watch.allow({ status: 404, route: 'adminProjectMemoryDetail', method: 'GET' });
    await watch.goto(path(`/memory/recall:${seed.ada.sessions.retry}`));
    await saved.filter({ hasText: 'Uploads retry with exponential backoff capped at 30 seconds.' }).waitFor();
    await page.getByText('Retry backoff for the upload client').first().waitFor();

    // The map needs the desktop layout: the list says so and its rows stay put.
    await watch.goto(path('/memory'));
    await page.getByText('The visual memory map needs a wider window: open this page on a larger screen to see it.').waitFor();
    const card = page.locator('li').filter({ hasText: 'Ada Lane' });
    await card.click();
    assert.equal(await card.getAttribute('data-clickable'), null);
    assert.equal(watch.pathname(), path('/memory'));
    await finishListPage(watch);
  });

  for (const width of [1025, 1280, 1440]) {
    test(`the map at ${width} pixels`, async () => {
      const watch = await openMap({ width, height: 900 });
      const classes = await watch.page.evaluate(() => [...document.documentElement.classList].filter((name) => name.startsWith('mode-')));
      assert.deepEqual(classes, width === 1440 ? ['mode-desktop', 'mode-large-desktop'] : ['mode-desktop']);
      await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
      await watch.page.evaluate(() => document.fonts.ready);
      await watch.screenshot(`memory-map-${width}`);
      await finishListPage(watch);
    });
  }
});
