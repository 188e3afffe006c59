// The layout shells in chromium against the real server: the layout chosen
// for each window, the swap on a resize, the replaced paths, the project
// navigation and header search, and the API client's headers throughout.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  browserSuite, clientHeaderFaults, missingRoutes, testInstallation, waitForRequest,
} from './support/harness.mjs';

const PASSWORD = 'layouts and shells';
// Routes of other parts of the server that these cases read or seed with;
// the project routes are probed by their read-only list.
const WORKSPACE_ROUTES = ['adminDashboard', 'projectsList'];

const { installation, absent, skip } = await testInstallation(WORKSPACE_ROUTES);

describe('layout shells', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  const signedInPage = (viewport) => suite.signedInPage({ viewport });

  async function finish(watch) {
    try {
      const csrf = (await watch.cookie('tarnwick_csrf'))?.value ?? null;
      const faults = watch.clientRequests().flatMap((entry) => clientHeaderFaults(entry, csrf));
      assert.deepEqual(faults, [], 'API client headers');
      for (const entry of watch.bootRequests()) {
        assert.deepEqual(Object.keys(entry.headers).filter((name) => name.startsWith('x-tarnwick-')), [], `boot ${entry.route}`);
      }
      watch.assertClean();
    } finally {
      await watch.close();
    }
  }

  const modeClass = (watch) => watch.page.evaluate(() => [...document.documentElement.classList].filter((name) => name.startsWith('mode-')));

  test('1025 × 800 is the desktop layout', async () => {
    const watch = await signedInPage({ width: 1025, height: 800 });
    await watch.goto('/dashboard');
    await watch.page.locator('[data-layout="desktop"]').waitFor();
    assert.deepEqual(await modeClass(watch), ['mode-desktop']);
    const sidebar = watch.page.locator('aside');
    assert.deepEqual(await sidebar.getByRole('link').allTextContents(),
      ['Tarnwick', 'Overview', 'Insights', 'Projects', 'Neural Network', 'Documentation', 'Settings']);
    await sidebar.getByRole('heading', { name: 'Workspace' }).waitFor();
    assert.equal(await sidebar.getByRole('link', { name: 'Overview' }).getAttribute('aria-current'), 'page');
    await watch.page.getByRole('heading', { level: 1, name: 'Overview' }).waitFor();
    await watch.page.getByRole('searchbox', { name: 'Search projects' }).waitFor();
    // The owner's placeholder e-mail, from the session the header loads.
    await watch.page.getByRole('button', { name: 'owner@localhost', exact: true }).getByText('OW', { exact: true }).waitFor();
    await watch.page.getByRole('button', { name: 'Sign out' }).waitFor();
    assert.ok(await watch.page.evaluate(() => document.documentElement.classList.contains('tarnwick-admin-active')));
    await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
    await watch.page.evaluate(() => document.fonts.ready);
    await watch.screenshot('shell-desktop-1025');
    const routes = watch.clientRequests().map((entry) => entry.route);
    assert.ok(routes.includes('adminDashboard') && routes.includes('auth/session'), routes.join());
    await finish(watch);
  });

  test('1000 × 700 is the tablet layout', async () => {
    const watch = await signedInPage({ width: 1000, height: 700 });
    await watch.goto('/dashboard/insights');
    await watch.page.locator('[data-layout="tablet"]').waitFor();
    assert.deepEqual(await modeClass(watch), ['mode-tablet']);
    await watch.page.getByRole('button', { name: 'Sign Out' }).waitFor();
    await watch.page.getByRole('img', { name: 'Tarnwick' }).waitFor();
    assert.deepEqual(await watch.page.getByRole('navigation', { name: 'Workspace' }).getByRole('link').allTextContents(),
      ['Overview', 'Insights', 'Projects', 'Neural', 'Docs', 'Settings']);
    await watch.page.getByRole('heading', { level: 1, name: 'Insights' }).waitFor();
    await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
    await watch.page.evaluate(() => document.fonts.ready);
    await watch.screenshot('shell-tablet-1000');
    await finish(watch);
  });

  for (const viewport of [{ width: 1000, height: 1200 }, { width: 400, height: 800 }]) {
    test(`${viewport.width} × ${viewport.height} is the phone layout`, async () => {
      const watch = await signedInPage(viewport);
      await watch.goto('/dashboard/settings');
      await watch.page.locator('[data-layout="phone"]').waitFor();
      assert.deepEqual(await modeClass(watch), ['mode-phone']);
      await watch.page.getByRole('button', { name: 'Sign Out' }).waitFor();
      const tabBar = await watch.page.evaluate(() => {
        const last = document.body.lastElementChild;
        return { tag: last.tagName, label: last.getAttribute('aria-label'), links: [...last.querySelectorAll('a')].map((a) => a.textContent) };
      });
      assert.deepEqual(tabBar, { tag: 'NAV', label: 'Workspace', links: ['Overview', 'Insights', 'Projects', 'Neural', 'Docs', 'Settings'] });
      if (viewport.width === 400) {
        await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
        await watch.page.evaluate(() => document.fonts.ready);
        await watch.screenshot('shell-phone-400');
      }
      await finish(watch);
    });
  }

  test('a resize across a threshold swaps the layout on the same path', async () => {
    const watch = await signedInPage({ width: 1280, height: 800 });
    await watch.goto('/dashboard/documentation');
    await watch.page.locator('[data-layout="desktop"]').waitFor();
    const loads = () => watch.clientRequests().filter((entry) => entry.route === 'adminDashboard').length;
    await waitForRequest(watch, (entry) => entry.route === 'adminDashboard');
    await watch.page.setViewportSize({ width: 1000, height: 700 });
    await watch.page.locator('[data-layout="tablet"]').waitFor();
    assert.equal(watch.pathname(), '/dashboard/documentation');
    await watch.page.setViewportSize({ width: 420, height: 800 });
    await watch.page.locator('[data-layout="phone"]').waitFor();
    assert.equal(watch.pathname(), '/dashboard/documentation');
    assert.equal(await watch.page.locator('[data-layout]').count(), 1, 'one layout at a time');
    await watch.page.waitForFunction(() => document.querySelectorAll('[data-layout]').length === 1);
    await waitForRequest(watch, () => loads() >= 3);
    // A resize within one layout keeps it (and its data).
    await watch.page.setViewportSize({ width: 460, height: 800 });
    await watch.page.waitForTimeout(400);
    assert.equal(loads(), 3, 'each layout loaded the workspace once');
    await finish(watch);
  });

  test('paths no layout knows are replaced by /dashboard', async () => {
    const cases = [
      [{ width: 1280, height: 800 }, '/dashboard/no/such/page', '/dashboard'],
      [{ width: 1280, height: 800 }, '/login', '/dashboard'],
      [{ width: 1280, height: 800 }, '/', '/dashboard'],
      [{ width: 1280, height: 800 }, '/dashboard/settings/teams/t1', '/dashboard/settings'],
      [{ width: 1280, height: 800 }, '/dashboard/projects/p1/memory/map/u1', '/dashboard/projects/p1/memory/map/u1'],
      [{ width: 400, height: 800 }, '/dashboard/projects/p1/memory/map/u1', '/dashboard'],
    ];
    for (const [viewport, from, to] of cases) {
      const watch = await signedInPage(viewport);
      await watch.goto(from);
      await watch.page.locator('[data-layout]').waitFor();
      await watch.page.waitForURL(`${installation.origin}${to}`);
      await finish(watch);
    }
  });

  test('on a 390-pixel phone the page is laid out at its width, every project tab is reached, captions wrap', async () => {
    const project = await installation.createProject('Strip harbour');
    // A phone browser lays out 980 pixels wide unless the page asks for its own width.
    const watch = await suite.signedInPage({ viewport: { width: 390, height: 844 }, context: { isMobile: true, hasTouch: true } });
    await watch.goto(`/dashboard/projects/${project.id}/settings`);
    await watch.page.locator('[data-layout="phone"]').waitFor();
    assert.equal(await watch.page.evaluate(() => window.innerWidth), 390);
    const strip = watch.page.getByRole('navigation', { name: 'Project' });
    const frame = strip.locator('xpath=..');
    const inView = () => strip.evaluate((nav) => {
      const active = nav.querySelector('a[aria-current="page"]');
      const box = nav.getBoundingClientRect();
      const link = active.getBoundingClientRect();
      return { text: active.textContent, whole: link.left >= box.left - 0.5 && link.right <= box.right + 0.5 };
    });
    // Opened on the last tab: it is scrolled into view, and the cue says more lies before it.
    assert.ok(await strip.evaluate((nav) => nav.scrollWidth > nav.clientWidth), 'the strip is wider than the phone');
    assert.deepEqual(await inView(), { text: 'Settings', whole: true });
    await watch.page.waitForFunction((nav) => nav.parentElement.dataset.moreBefore === 'true', await strip.elementHandle());
    assert.equal(await frame.getAttribute('data-more-after'), 'false');

    const labels = await strip.getByRole('link').allTextContents();
    assert.deepEqual(labels, ['Home', 'Receipts', 'Decisions', 'Responses', 'Tasks', 'Context', 'Memory', 'Settings']);
    for (const label of labels) {
      await strip.getByRole('link', { name: label, exact: true }).click();
      await watch.page.waitForFunction((text) => document.querySelector('nav[aria-label="Project"] a[aria-current="page"]')?.textContent === text, label);
      assert.deepEqual(await inView(), { text: label, whole: true }, label);
    }
    // Back at the start, the cue points the other way.
    await strip.getByRole('link', { name: 'Home', exact: true }).click();
    await watch.page.waitForFunction((nav) => nav.parentElement.dataset.moreAfter === 'true' && nav.parentElement.dataset.moreBefore === 'false', await strip.elementHandle());

    // A long caption is shown whole, over more than one line.
    await watch.goto(`/dashboard/projects/${project.id}/memory`);
    const caption = watch.page.getByText('One brain per person, per project. Click a row to open its visual memory map.', { exact: true });
    await caption.waitFor();
    const shape = await caption.evaluate((p) => ({ lines: Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight)), cut: p.scrollWidth > p.clientWidth }));
    assert.ok(shape.lines >= 2 && !shape.cut, JSON.stringify(shape));
    await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
    await watch.screenshot('shell-phone-390-project');
    await finish(watch);
  });

  test('"Skip to content" is the first stop of the keyboard and moves it to the page', async () => {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1000, height: 700 }, { width: 390, height: 844 }]) {
      const watch = await signedInPage(viewport);
      await watch.goto('/dashboard/documentation');
      await watch.page.locator('[data-layout]').waitFor();
      await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
      await watch.page.keyboard.press('Tab');
      assert.equal(await watch.page.evaluate(() => document.activeElement.textContent), 'Skip to content', JSON.stringify(viewport));
      await watch.page.keyboard.press('Enter');
      assert.equal(await watch.page.evaluate(() => document.activeElement.id), 'tarnwick-content');
      assert.equal(await watch.page.evaluate(() => document.activeElement.tagName), 'MAIN');
      assert.equal(watch.page.url(), `${installation.origin}/dashboard/documentation`);
      await finish(watch);
    }
  });

  test('inside a project the navigation names it; the header search opens one', { skip: missingRoutes(absent, WORKSPACE_ROUTES) }, async () => {
    const ids = [];
    for (let index = 1; index <= 8; index += 1) {
      const reply = await installation.api('adminProjectCreate', {
        method: 'POST',
        body: { name: `Harbour ${index}`, description: index % 2 ? 'search target' : 'Search Target too', status: 'active', languagePacks: [] },
      });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      ids.push(reply.body.id);
    }
    await installation.api('adminProjectCreate', { method: 'POST', body: { name: 'Unrelated', description: 'elsewhere', status: 'active', languagePacks: [] } });

    const watch = await signedInPage({ width: 1280, height: 800 });
    await watch.goto(`/dashboard/projects/${ids[0]}/receipts`);
    const sidebar = watch.page.locator('aside');
    await sidebar.getByText('Harbour 1', { exact: true }).waitFor();
    await watch.page.getByRole('heading', { level: 1, name: 'Harbour 1' }).waitFor();
    assert.deepEqual(await sidebar.getByRole('link').allTextContents(), ['Tarnwick', 'Back to projects', 'Project home', 'Receipts',
      'Decisions', 'Responses', 'Tasks', 'Context', 'Memory', 'Project settings']);
    assert.equal(await sidebar.getByRole('link', { name: 'Receipts' }).getAttribute('aria-current'), 'page');
    await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'));
    await watch.screenshot('shell-desktop-project');

    const search = watch.page.getByRole('searchbox', { name: 'Search projects' });
    await search.fill('  SEARCH target ');
    const results = watch.page.getByRole('list', { name: 'Matching projects' }).getByRole('button');
    await results.first().waitFor();
    assert.equal(await results.count(), 6);
    const chosen = await results.nth(2).locator('strong').textContent();
    await results.nth(2).click();
    const id = ids[Number(chosen.replace('Harbour ', '')) - 1];
    await watch.page.waitForURL(`${installation.origin}/dashboard/projects/${id}`);
    assert.equal(await search.inputValue(), '');
    await sidebar.getByText(chosen, { exact: true }).waitFor();
    await finish(watch);
  });
});
