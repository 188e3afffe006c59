// Memory of one project for the memory pages' browser tests, seeded through
// the server's own routes as client tools would write it.
//
// seedMemory(installation) makes one project and two client users, each with
// an API key of its own ("adminApiKeyCreate"), and reports each user's
// session memory through "contextIngest" with that user's key and the
// project key. Per user it stores one brain entry (a session entry that also
// carries `understandingPercentage` and `totalPathways`, kept as sent) and a
// few plain session entries; Ada reports one fact from two sessions, so its
// pathway is "stable", and its id is read back from "memoryRecallInsights".
// The project holds fewer than 25 memory entries, so both brain rows are on
// the first page of the memory list.
//
// Nothing here is moderated: every memory record starts without a standing
// ("candidate" on the pages). A test that trusts or forgets one changes only
// the entry it names.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';

// A session hash as client tools send it: 64 lower-case hex characters.
export const sessionHash = (label) => crypto.createHash('sha256').update(`tarnwick-seed:${label}`).digest('hex');

// A word found in the plain session entries and in no brain entry, so
// "Search brains" with it lists no brain.
export const PLAIN_ONLY_WORD = 'backoff';

// The fact Ada reports from two sessions.
export const STABLE_FACT = 'The billing export runs nightly at 02:00 UTC and must finish before the ledger sync.';

const USERS = [
  { key: 'ada', userId: 'ada@harbour', displayName: 'Ada Lane', understanding: 62.4, totalPathways: 14 },
  // Ben's figures arrive as text, as some clients send them.
  { key: 'ben', userId: 'ben@harbour', displayName: 'Ben Okafor', understanding: '35', totalPathways: '6' },
];

// The plain session entries of each user, in the order they are reported
// (the newest last). `label` names the entry in the returned `sessions`.
function plainEntries(user) {
  if (user.key === 'ada') {
    return [
      {
        label: 'retry',
        conversationLabel: 'Retry backoff for the upload client',
        agentName: 'claude_code',
        memorySummary: 'Uploads retry with exponential backoff capped at 30 seconds.',
        memoryDecisions: JSON.stringify(['Cap the backoff at 30 seconds', { decision: 'Retry only idempotent requests' }]),
        memoryConstraints: JSON.stringify([{ constraint: 'Never retry a 4xx reply' }]),
        decisions: JSON.stringify(['Cap the backoff at 30 seconds', 'Retry only idempotent requests']),
        constraints: JSON.stringify([{ summary: 'Never retry a 4xx reply' }]),
        openQuestions: 'Should the cap depend on the file size?',
        nextSteps: JSON.stringify([{ text: 'Add jitter to the backoff' }]),
        memoryTokenCount: 420,
        corroborationCount: 2,
        filePath: 'src/upload/client.ts',
        sourceHash: 'a1b2c3d4e5f60718293a4b5c6d7e8f90',
        contextRefs: [{ filePath: 'src/upload/client.ts' }],
      },
      {
        label: 'billing-1',
        conversationLabel: 'Billing export schedule',
        agentName: 'cursor-agent',
        memorySummary: 'The billing export is scheduled by the ops cron table.',
        memoryFacts: [STABLE_FACT],
        memoryTokenCount: 180,
      },
      {
        label: 'billing-2',
        conversationLabel: 'Ledger sync ordering',
        agentName: 'cursor-agent',
        memorySummary: 'The ledger sync waits for the billing export.',
        memoryFacts: [STABLE_FACT],
        memoryNextSteps: ['Alert when the export runs past 03:00 UTC'],
        memoryTokenCount: 260,
      },
      {
        label: 'trust-me',
        conversationLabel: 'Feature flags live in config/flags.yaml',
        agentName: 'claude_code',
        memorySummary: 'Feature flags are read from config/flags.yaml at start-up; there is no runtime reload.',
        memoryTokenCount: 90,
      },
      {
        label: 'forget-me',
        conversationLabel: 'Old staging host',
        agentName: 'claude_code',
        memorySummary: 'The staging server answers on port 8443 of the old build host.',
        memoryTokenCount: 60,
      },
    ];
  }
  return [
    {
      label: 'ben-tests',
      conversationLabel: 'Test database fixtures',
      agentName: 'codex',
      memorySummary: 'Integration tests reset the database from fixtures/seed.sql; network backoff is mocked.',
      memoryFacts: ['Fixtures live in fixtures/seed.sql'],
      memoryTokenCount: 300,
    },
    {
      label: 'ben-lint',
      conversationLabel: 'Lint rules',
      agentName: 'codex',
      memorySummary: 'The linter forbids default exports in src/.',
      memoryTokenCount: 120,
    },
  ];
}

function brainEntry(user, projectName) {
  return {
    label: 'brain',
    memoryType: 'project_user_brain',
    userDisplayName: user.displayName,
    projectName,
    understandingPercentage: user.understanding,
    totalPathways: user.totalPathways,
    lastDreamCycle: new Date(Date.now() - 2 * 3600 * 1000).toISOString(),
    memorySummary: `What ${user.displayName} has worked out about this project so far.`,
  };
}

async function createKey(installation, user) {
  const reply = await installation.api('adminApiKeyCreate', {
    method: 'POST', body: { data: { label: user.displayName, userId: user.userId } },
  });
  assert.equal(reply.status, 200, `key create: ${JSON.stringify(reply.body)}`);
  assert.equal(reply.body.item.userId, user.userId);
  return reply.body.keySecret;
}

// Reports `entries` of one user as that user's client tool does: one
// "contextIngest" request per entry, so each session lands on its own.
async function ingestEntries(installation, project, user, apiKey, entries) {
  for (const { label, ...entry } of entries) {
    const reply = await installation.api('contextIngest', {
      method: 'POST',
      owner: false,
      headers: { 'x-tarnwick-api-key': apiKey, 'x-tarnwick-project-key': project.projectKey },
      body: {
        projectId: project.id,
        userId: user.userId,
        memories: [{ userId: user.userId, sessionKeyHash: sessionHash(`${user.key}:${label}`), userDisplayName: user.displayName, ...entry }],
      },
    });
    assert.equal(reply.status, 200, `context ingest (${label}): ${JSON.stringify(reply.body)}`);
  }
}

// Seeds the memory of one project; returns
// {
//   project: {id, projectKey, name},
//   users: [{key, userId, displayName, apiKey, brainSession,
//            sessions: {<label>: sessionKeyHash}}],   // Ada first, then Ben
//   ada, ben,                                          // the same two objects
//   stablePathwayId,                                   // the pathway of STABLE_FACT
//   plainOnlyWord: PLAIN_ONLY_WORD, stableFact: STABLE_FACT,
//   entryCount,                                        // memory entries stored
// }
// Ada's plain sessions are labelled "retry", "billing-1", "billing-2",
// "trust-me" and "forget-me"; Ben's "ben-tests" and "ben-lint"; each user's
// brain entry is "brain".
export async function seedMemory(installation, { projectName = 'Harbour billing' } = {}) {
  const created = await installation.createProject(projectName);
  const project = { ...created, name: projectName };
  const users = [];
  let entryCount = 0;
  for (const user of USERS) {
    const apiKey = await createKey(installation, user);
    const entries = [brainEntry(user, projectName), ...plainEntries(user)];
    await ingestEntries(installation, project, user, apiKey, entries);
    entryCount += entries.length;
    const sessions = Object.fromEntries(entries.map(({ label }) => [label, sessionHash(`${user.key}:${label}`)]));
    users.push({
      key: user.key,
      userId: user.userId,
      displayName: user.displayName,
      understanding: user.understanding,
      totalPathways: user.totalPathways,
      apiKey,
      brainSession: sessions.brain,
      sessions,
    });
  }
  assert.ok(entryCount <= 25, 'both brains fit on the first page of the memory list');

  const insights = await installation.api('memoryRecallInsights', { query: { projectId: project.id } });
  assert.equal(insights.status, 200, `recall insights: ${JSON.stringify(insights.body)}`);
  const stable = insights.body.pathways.find((pathway) => pathway.memoryText === STABLE_FACT);
  assert.ok(stable, 'the fact reported twice has a pathway');
  assert.equal(stable.status, 'stable');
  assert.equal(stable.supportCount, 2);

  return {
    project,
    users,
    ada: users[0],
    ben: users[1],
    stablePathwayId: stable.id,
    plainOnlyWord: PLAIN_ONLY_WORD,
    stableFact: STABLE_FACT,
    entryCount,
  };
}
