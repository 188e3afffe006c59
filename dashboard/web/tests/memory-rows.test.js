import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  agentLabel, brainPage, brainRowKey, isBrainRow, moderationBody, moderationNotice, numberOf, sizeWord,
  standingLabel, standingOf, typeLabel, understandingText,
} from '../src/pages/memory/memoryRows.js';

const brainMembers = { projectId: 'p1', userId: 'u1', understandingPercentage: 40, totalPathways: '12' };

test('a row is a brain by its type, its brain id, or by what the client stored with it', () => {
  const cases = [
    [{ memoryType: 'project_user_brain' }, true],
    [{ brainId: 'brain:p1:u1' }, true],
    [{ brainId: 'p1:u1' }, false],
    [brainMembers, true],
    [{ ...brainMembers, understandingPercentage: '' }, false],
    [{ ...brainMembers, totalPathways: undefined }, false],
    [{ ...brainMembers, userId: '' }, false],
    [{ ...brainMembers, pathwayId: 'x' }, false],
    [{ ...brainMembers, recallId: 'r' }, false],
    [{ projectId: 'p1', userId: 'u1', sessionKeyHash: 'abc', memorySummary: 'plain session entry' }, false],
    [null, false],
  ];
  for (const [row, expected] of cases) assert.equal(isBrainRow(row), expected, JSON.stringify(row));
});

test('the memory list keeps brain rows and the reply\'s paging, so later pages stay reachable', () => {
  const plainRow = { projectId: 'p1', userId: 'u1', sessionKeyHash: 's' };
  const cases = [
    // Every row of page 1 is a plain session: no brain here, but three pages to go on to.
    [{ items: [plainRow, plainRow], total: 60, totalPages: 3 }, { rows: [], total: 60, totalPages: 3, filtered: true }],
    [{ items: [brainMembers, plainRow], total: 60, totalPages: 3 }, { rows: [brainMembers], total: 60, totalPages: 3, filtered: true }],
    [{ items: [brainMembers], total: 30, totalPages: 2 }, { rows: [brainMembers], total: 30, totalPages: 2, filtered: false }],
    [{ items: [], total: 0, totalPages: 1 }, { rows: [], total: 0, totalPages: 1, filtered: false }],
    [null, { rows: [], total: 0, totalPages: undefined, filtered: false }],
  ];
  for (const [reply, expected] of cases) assert.deepEqual(brainPage(reply), expected, JSON.stringify(reply));
});

test('row keys, understanding and counts read text and fall back', () => {
  assert.equal(brainRowKey({ brainId: 'b', memoryId: 'm' }), 'b');
  assert.equal(brainRowKey({ memoryId: 'm', pathwayGroupKey: 'g' }), 'm');
  assert.equal(brainRowKey({ pathwayGroupKey: 'g' }), 'g');
  assert.equal(brainRowKey({ projectId: 'p', userId: 'u' }), 'p:u');
  assert.deepEqual(['72.6', 140, 0, -3, 'lots'].map(understandingText), ['73%', '100%', 'Pending', 'Pending', 'Pending']);
  assert.deepEqual([7, ' 12 ', 'x', null, Infinity, '1e3'].map(numberOf), [7, 12, 0, 0, 0, 1000]);
});

test('standings come from trustState, memoryStatus, then status, and have their labels', () => {
  const cases = [
    [{ trustState: 'STABLE', status: 'active' }, 'stable', 'Consolidated'],
    [{ memoryStatus: 'active', status: 'rejected' }, 'active', 'Trusted'],
    [{ status: 'active' }, 'active', 'Trusted'],
    [{ status: 'quarantined' }, 'quarantined', 'Not used'],
    [{ status: 'rejected' }, 'rejected', 'Rejected'],
    [{ status: 'superseded' }, 'superseded', 'Replaced'],
    [{}, 'candidate', 'Needs review'],
    [{ status: 'odd' }, 'odd', 'Needs review'],
    [{ status: 'active', trustLabel: 'Pinned by Ana' }, 'active', 'Pinned by Ana'],
  ];
  for (const [row, standing, label] of cases) {
    assert.equal(standingOf(row), standing);
    assert.equal(standingLabel(row), label);
  }
});

test('size words, type labels and agent names', () => {
  assert.deepEqual([0, -1, 'x', 1, 249, 250, 999, 1000, 2999, 3000].map(sizeWord),
    ['None yet', 'None yet', 'None yet', 'Short note', 'Short note', 'Helpful brief', 'Helpful brief', 'Detailed brief', 'Detailed brief', 'Large brief']);
  assert.deepEqual(['memoryFacts', 'open_questions', 'a-b:c', '', undefined].map(typeLabel),
    ['MemoryFacts', 'Open Questions', 'A B C', 'Memory', 'Memory']);
  assert.equal(agentLabel({ agentName: 'claude-code_cli.v2' }), 'Claude Code Cli V2');
  assert.equal(agentLabel({ agentKey: 'cursor' }), 'Cursor');
  assert.equal(agentLabel({}), 'AI tool');
});

test('moderation names the memory id, else the session, and the group key', () => {
  assert.deepEqual(moderationBody('p', { pathwayId: 'pw', memoryId: 'm', sessionKeyHash: 's', pathwayGroupKey: 'g' }, 'trust'),
    { projectId: 'p', action: 'trust', memoryId: 'pw', pathwayGroupKey: 'g' });
  assert.deepEqual(moderationBody('p', { sessionKeyHash: 's' }, 'reject', 'session:s'),
    { projectId: 'p', action: 'reject', sessionKeyHash: 's', pathwayGroupKey: 'session:s' });
  assert.equal(moderationNotice('trust', 'active'), 'Done — this memory is now "active". The AI can rely on it.');
  assert.equal(moderationNotice('candidate', 'candidate'), 'Done — this memory is back to "candidate". It fades unless it keeps proving true.');
  assert.equal(moderationNotice('quarantine', 'quarantined'), 'Done — Tarnwick will stop giving this memory to the AI. It disappears from the map.');
  assert.equal(moderationNotice('reject', 'rejected'), "Forgotten. This memory won't be shown to the AI again.");
});
