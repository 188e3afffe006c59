// The figures the workspace, project and neural network pages label, in
// chromium against the real server, seeded through its own routes: receipts
// of two projects (allowed, asked first, blocked, flagged), session memory of
// two conversations with the ground rules they report, recalls logged by
// "memoryRecallPreview", a scanned project file and a developer note. Each
// page must show the figure the server computed from those records, never a
// placeholder 0 or "pending".
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { browserSuite, finishListPage, missingRoutes, testInstallation } from './support/harness.mjs';

const PASSWORD = 'figures from replies';
const ROUTES = ['adminDashboard', 'adminInsights', 'memoryRecallInsights', 'memoryRecallPreview', 'contextIngest', 'contextCreate',
  'adminContextTree'];
const RULE = 'Never retry a 4xx reply';
const OTHER_RULE = 'Keep the upload client free of globals';
const NOTE_AREA = 'Release checklist';
// The overview counts both projects: 3 + 2 guarded receipts, of which
// 2 blocked (deny) and 3 asked first or flagged (ask, warn) today.
const RECEIPTS = {
  harbour: [
    { localReceiptId: 'h1', outcome: 'allow', action: 'edit' },
    { localReceiptId: 'h2', outcome: 'ask', action: 'bash' },
    { localReceiptId: 'h3', outcome: 'deny', action: 'bash' },
    { localReceiptId: 'h4', outcome: 'warn', action: 'write' },
  ],
  quay: [
    { localReceiptId: 'q1', outcome: 'deny', action: 'bash' },
    { localReceiptId: 'q2', outcome: 'ASK', action: 'edit' },
    { localReceiptId: 'q3', outcome: 'allow', action: 'read' },
  ],
};

const { installation, absent, skip: noServer } = await testInstallation(ROUTES);
const skip = noServer || missingRoutes(absent, ROUTES);

describe('figures from the server\'s replies', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  let harbour;
  let quay;

  before(async () => {
    harbour = await installation.createProject('Harbour');
    quay = await installation.createProject('Quay');
    for (const [project, receipts] of [[harbour, RECEIPTS.harbour], [quay, RECEIPTS.quay]]) {
      assert.equal((await installation.ingestReceipts(project, receipts)).ingested, receipts.length);
    }
    const withKey = { 'x-tarnwick-project-key': harbour.projectKey };
    // Two conversations of the owner's user that both report the rule.
    const { userId } = JSON.parse(fs.readFileSync(path.join(installation.root, 'data', 'owner.json'), 'utf8'));
    const memories = [
      { userId, sessionKeyHash: 'a'.repeat(64), memoryFacts: ['Uploads retry with backoff'], memoryConstraints: [RULE, OTHER_RULE] },
      { userId, sessionKeyHash: 'b'.repeat(64), memoryFacts: ['Retry waits are capped'], memoryConstraints: [RULE] },
    ];
    for (const memory of memories) {
      const reply = await installation.api('contextIngest', { method: 'POST', headers: withKey, body: { projectId: harbour.id, memories: [memory] } });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
    }
    const scanned = await installation.api('contextIngest', {
      method: 'POST', headers: withKey,
      body: { projectId: harbour.id, workspaceId: 'w1', scanId: 's1', files: [{
        filePath: 'README.md', tokenCount: 40, tokenBudget: 400, contextScope: 'source', syncReason: 'source-scan', fileRole: 'source',
        tokenFormat: 'tokenized-json-v1', tokenizedFile: JSON.stringify({ language: 'markdown', byteSize: 900 }),
      }] },
    });
    assert.equal(scanned.status, 200, JSON.stringify(scanned.body));
    const note = await installation.api('contextCreate', {
      method: 'POST',
      body: { projectId: harbour.id, filePath: NOTE_AREA, fileRole: 'note', language: 'project', tokenizedFile: 'Tag the release before the upload.',
        contextScope: 'developerOverride', syncReason: 'developerOverride', tokenFormat: 'developer-note-v1', codeStored: false },
    });
    assert.equal(note.status, 200, JSON.stringify(note.body));
    // Three new conversations that each got memory back, logged as recalls.
    for (const session of ['c', 'd', 'e']) {
      const reply = await installation.api('memoryRecallPreview', {
        method: 'POST', body: { projectId: harbour.id, sessionKeyHash: session.repeat(64), query: 'retry', record: true },
      });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      assert.ok(reply.body.items.length > 0, 'the recall handed memory back');
    }
  });

  const open = () => suite.signedInPage({ viewport: { width: 1400, height: 900 } });
  const main = (watch) => watch.page.locator('[data-layout] main');
  const card = (page, label) => page.getByRole('group', { name: label, exact: true });
  // Waits until the card (a stat card, or an overview tile) shows `value`
  // (a loading "..." first).
  const shows = (page, label, value) => card(page, label).locator('strong, [data-stat-value]', { hasText: new RegExp(`^${value}$`) })
    .first().waitFor();
  const RECENT = '(just now|\\d+m ago)';

  test('the overview, Insights and a project home agree on "Times Tarnwick stepped in"; "newest" is a time', async () => {
    const watch = await open();
    const page = main(watch);
    await watch.goto('/dashboard');
    await shows(page, 'Times Tarnwick stepped in', '5');
    await page.getByText(new RegExp(`^things remembered about your projects — newest ${RECENT}$`)).waitFor();

    await watch.goto('/dashboard/insights');
    await shows(page, 'Times Tarnwick stepped in', '5');
    await card(page, 'Times Tarnwick stepped in').getByText('2 stopped outright · 3 flagged for a person to review', { exact: true }).waitFor();
    await card(page, 'Things Tarnwick remembers').getByText(new RegExp(`Newest ${RECENT}$`)).waitFor();
    await page.locator('[data-summary] li', { hasText: 'Tarnwick stepped in on 5 risky AI actions across your projects' }).waitFor();

    await watch.goto(`/dashboard/projects/${harbour.id}`);
    await shows(page, 'Times Tarnwick stepped in', '3');
    await card(page, 'Things remembered here').getByText(new RegExp(`Newest ${RECENT}$`)).waitFor();
    await watch.goto(`/dashboard/projects/${quay.id}`);
    await shows(page, 'Times Tarnwick stepped in', '2');
    await card(page, 'Things remembered here').getByText(/Newest pending$/).waitFor();
    await watch.closeClean();
  });

  test('the project home: the three recall cards, the recall sentence and the ground rules', async () => {
    const watch = await open();
    const page = main(watch);
    await watch.goto(`/dashboard/projects/${harbour.id}`);
    await shows(page, 'Memory brought back', '3');
    await shows(page, 'Conversations that got memory', '3');
    await shows(page, 'Retired after code changed', '0');
    await page.locator('[data-summary] li', {
      hasText: 'In the last 30 days, Tarnwick brought saved team knowledge back into 3 conversations — 3 times in total, drawing on 2 distinct memories.',
    }).waitFor();
    const rules = page.getByRole('region', { name: 'Ground rules the AI keeps following' }).locator('li');
    await rules.first().waitFor();
    assert.deepEqual(await rules.allTextContents(), [`${RULE}confirmed 2x`, `${OTHER_RULE}confirmed 1x`]);
    await watch.screenshot('figures-project-home');
    await watch.closeClean();
  });

  test('the neural network\'s Insights tab shows the seeded figures and ground rules', async () => {
    const watch = await open();
    const page = main(watch);
    await watch.goto('/dashboard/neural-network');
    await page.getByLabel('Project').selectOption(harbour.id);
    await page.getByRole('tab', { name: 'Insights' }).click();
    await shows(page, 'Conversations that got memory', '3');
    await shows(page, 'Times memory came back', '3');
    await shows(page, 'Distinct memories reused', '2');
    const rules = page.getByRole('region', { name: 'Ground rules the AI keeps following' }).locator('li');
    await rules.first().waitFor();
    assert.equal(await rules.count(), 2);
    assert.equal(await rules.first().textContent(), `${RULE}Constraintconfirmed 2x1 person, 2 sessions`);
    await watch.screenshot('figures-neural-insights');
    await finishListPage(watch);
  });

  // The server counts the developer note as guidance and lists it only on
  // the guidance tab.
  test('the "Extra guidance" tab lists the developer note and the "Project map" tab does not', async () => {
    const tree = await installation.api('adminContextTree', { query: { projectId: harbour.id } });
    assert.equal(tree.status, 200, JSON.stringify(tree.body));
    assert.equal(tree.body.counts?.guidance, 1, JSON.stringify(tree.body.counts));
    const watch = await open();
    const page = main(watch);
    await watch.goto(`/dashboard/projects/${harbour.id}/context`);
    const names = () => page.locator('tbody tr td:first-child').allTextContents();
    await page.getByRole('button', { name: /^Extra guidance/ }).click();
    await page.locator('tbody tr', { hasText: NOTE_AREA }).waitFor();
    assert.ok(!(await names()).includes('README.md'), 'the file is no guidance');
    await page.getByRole('button', { name: /^Project map/ }).click();
    await page.locator('tbody tr', { hasText: 'README.md' }).waitFor();
    assert.ok(!(await names()).some((name) => name.includes(NOTE_AREA)), 'the note is no project file');
    await finishListPage(watch);
  });
});
