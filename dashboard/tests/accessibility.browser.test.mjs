// Accessibility of every page of the dashboard's route table, at 390 and
// 1280 pixels, in chromium against the real server: axe-core (injected by
// the harness) may report no serious or critical violation, and none of the
// rules the shells once broke (label-content-name-mismatch,
// scrollable-region-focusable, color-contrast, landmark-one-main,
// heading-order). Everything is seeded through the server's own routes, on
// an installation with remote access (HTTPS on 127.0.0.2), so that the key
// editor is a page too. A failure lists what it found by rule and page.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import {
  accessibilityViolations, browserSuite, missingRoutes, openPage, testInstallation,
} from './support/harness.mjs';
import { seedMemory } from './support/memory_seed.mjs';

const PASSWORD = 'every page for everyone';
const ROUTES = ['adminProjectMemory', 'adminProjectMemoryDetail', 'contextIngest', 'adminApiKeyCreate', 'memoryRecallInsights',
  'receiptIngest', 'responseCreate', 'adminTaskCreate', 'contextCreate', 'adminDecisions', 'userCreate', 'teamCreate', 'adminSettings'];
const VIEWPORTS = [{ width: 390, height: 844 }, { width: 1280, height: 800 }];
// Pages checked side by side per viewport.
const WORKERS = 3;

const { installation, absent, skip } = await testInstallation(ROUTES, { listenHost: '127.0.0.2', tls: true });

async function created(reply, what) {
  assert.equal(reply.status, 200, `${what}: ${JSON.stringify(reply.body)}`);
  return reply.body;
}

// Waits until the page has settled: the layout (or the card) is in, the
// boot loader gone, the network quiet, no table still loading.
async function settled(watch) {
  const { page } = watch;
  await page.waitForLoadState('networkidle', { timeout: 15000 });
  await page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader')
    && !document.querySelector('[aria-busy="true"]'), null, { timeout: 15000 });
  await page.evaluate(() => document.fonts.ready);
  // Rings and fades draw themselves in.
  await page.waitForTimeout(450);
}

function report(found) {
  const byRule = new Map();
  for (const entry of found) {
    const lines = byRule.get(entry.rule) || [];
    lines.push(`  ${entry.page} at ${entry.width}: ${entry.impact}; ${entry.targets.join(', ')}`);
    byRule.set(entry.rule, lines);
  }
  return [...byRule].map(([rule, lines]) => `${rule} (${lines.length} pages)\n${lines.join('\n')}`).join('\n');
}

describe('accessibility of every page', { skip: skip || missingRoutes(absent, ROUTES) }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  let pages;

  before(async () => {
    const seed = await seedMemory(installation, { projectName: 'Harbour access' });
    const project = seed.project;
    const id = project.id;
    await installation.ingestReceipts(project, [
      { id: 'receipt-deny', action: 'deny', outcome: 'deny', toolName: 'Write', operation: 'write_file', agentKey: 'claude', eventName: 'PreToolUse' },
      { id: 'receipt-ask', action: 'ask', outcome: 'ask', toolName: 'Bash', operation: 'shell', agentKey: 'codex', eventName: 'PreToolUse' },
      { id: 'receipt-context', action: 'context', outcome: 'context', toolName: 'Read', operation: 'read_file', agentKey: 'claude', eventName: 'PreToolUse' },
    ]);
    const rules = await created(await installation.api('adminDecisions', { query: { projectId: id, pageSize: 100 } }), 'rules');
    const rule = rules.items.find((item) => item.action === 'context') || rules.items[0];
    const response = await created(await installation.api('responseCreate', {
      method: 'POST',
      body: { projectId: id, key: 'Ask before billing', status: 'active', audience: 'both', developerResponse: 'Check with billing first.', aiPromptResponse: 'Ask the developer.', isGlobal: false },
    }), 'response');
    const task = await created(await installation.api('adminTaskCreate', {
      method: 'POST', body: { projectId: id, title: 'Move the login page', objective: 'One login page', phase: 'implementation', status: 'active', priority: 'high', boardColumn: 'doing' },
    }), 'task');
    const note = await created(await installation.api('contextCreate', {
      method: 'POST',
      body: {
        projectId: id, filePath: 'Billing setup', fileRole: 'warning', language: 'project', tokenizedFile: 'Never call the live billing API from tests.',
        contextScope: 'developerOverride', syncReason: 'developerOverride', tokenFormat: 'developer-note-v1', codeStored: false,
      },
    }), 'guidance note');
    const user = await created(await installation.api('userCreate', {
      method: 'POST', body: { data: { email: 'rhea@harbour', firstName: 'Rhea', lastName: 'Stone', accountRole: 'viewer' } },
    }), 'user');
    const team = await created(await installation.api('teamCreate', {
      method: 'POST', body: { projectId: id, name: 'Access team', description: 'Checks the pages', users: [user.id, seed.ada.userId] },
    }), 'team');
    const keys = (await installation.api('adminSettings')).body.apiKeys;
    assert.ok(keys.length > 0, 'the seed made client keys');

    const inProject = (below) => `/dashboard/projects/${id}${below}`;
    pages = [
      '/dashboard', '/dashboard/insights', '/dashboard/projects', '/dashboard/projects/new',
      inProject(''), inProject('/edit'), inProject('/settings'),
      inProject('/receipts'), inProject('/receipts/receipt-deny'),
      inProject('/decisions'), inProject('/decisions/new'), inProject(`/decisions/${rule.id}/edit`), inProject(`/decisions/${rule.id}`),
      inProject('/responses'), inProject('/responses/new'), inProject(`/responses/${response.id}/edit`), inProject(`/responses/${response.id}`),
      inProject('/tasks'), inProject('/tasks/new'), inProject(`/tasks/${task.id}/edit`), inProject(`/tasks/${task.id}`),
      inProject('/context'), inProject('/context/new'), inProject(`/context/${note.id}/edit`), inProject(`/context/${note.id}`),
      inProject('/memory'),
      { path: inProject(`/memory/map/${encodeURIComponent(seed.ada.userId)}`), widths: [1280] },
      inProject(`/memory/pathway:${seed.stablePathwayId}`),
      '/dashboard/neural-network', '/dashboard/documentation',
      '/dashboard/settings', '/dashboard/settings?tab=profile', '/dashboard/settings?tab=users', '/dashboard/settings?tab=keys',
      '/dashboard/settings?tab=projects',
      '/dashboard/settings/users/new', `/dashboard/settings/users/${user.id}`,
      '/dashboard/settings/keys/new', `/dashboard/settings/keys/${keys[0].id}`,
      `/dashboard/teams/${team.id}`,
    ].map((entry) => (typeof entry === 'string' ? { path: entry, widths: [390, 1280] } : entry));
  });

  test('no page at 390 or 1280 has a serious or critical violation, or one of the named rules', async () => {
    const found = [];
    const visited = [];
    for (const viewport of VIEWPORTS) {
      const queue = pages.filter((entry) => entry.widths.includes(viewport.width));
      const worker = async () => {
        const watch = await suite.signedInPage({ viewport });
        try {
          for (let next = queue.shift(); next; next = queue.shift()) {
            await watch.goto(next.path);
            await watch.page.locator('[data-layout]').waitFor();
            await settled(watch);
            // The page is the one asked for (a layout may replace a path it lacks).
            assert.equal(watch.pathname() + new URL(watch.page.url()).search, next.path, `${next.path} at ${viewport.width}`);
            visited.push(`${next.path}@${viewport.width}`);
            for (const violation of await accessibilityViolations(watch)) found.push({ ...violation, page: next.path, width: viewport.width });
          }
          watch.assertClean();
        } finally {
          await watch.close();
        }
      };
      await Promise.all(Array.from({ length: WORKERS }, worker));
    }
    assert.equal(visited.length, pages.reduce((sum, entry) => sum + entry.widths.length, 0));
    assert.deepEqual(found, [], `axe found:\n${report(found)}`);
  });

  // Last: the password reset ends every session.
  test('the sign-in and setup cards', async () => {
    const found = [];
    for (const card of ['sign-in', 'setup']) {
      if (card === 'setup') await installation.resetPassword();
      for (const viewport of VIEWPORTS) {
        const watch = await openPage(suite.browser, installation, { viewport });
        watch.allowSignedOutBoot();
        try {
          await watch.goto('/login');
          await watch.page.getByRole('heading', { name: card === 'setup' ? 'Make it yours.' : 'Welcome back.' }).waitFor();
          await settled(watch);
          for (const violation of await accessibilityViolations(watch)) found.push({ ...violation, page: `${card} card`, width: viewport.width });
          watch.assertClean();
        } finally {
          await watch.close();
        }
      }
    }
    assert.deepEqual(found, [], `axe found:\n${report(found)}`);
  });
});
