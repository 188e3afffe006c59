import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ApiRequestError } from '../src/api/errors.js';
import { itemNotes, loadMemoryDetail, onePathway, sourcesLine } from '../src/shared/memoryDetail.js';
import {
  browserQuery, conversationLabel, distilledList, isStale, originLines,
} from '../src/pages/memory/memoryBrowser.js';
import {
  canSave, chooseScope, decayFloorField, formFromReply, managementCaption, previewQuery, settingsBody, wholeNumberField,
} from '../src/pages/memory/recallSettings.js';

test('notes: JSON lists of texts or objects, one object, plain text; no empties, no repeats, four at most', () => {
  const cases = [
    [{ memoryDecisions: '["Use pnpm", "  keep   lock file "]' }, ['Use pnpm', 'keep lock file']],
    [{ memoryConstraints: '[{"constraint":"No eval"},{"text":"","summary":"Tabs"},{"other":1},3]' }, ['No eval', 'Tabs']],
    [{ memoryNextSteps: '{"next_step":"Ship it"}' }, ['Ship it']],
    [{ memoryFacts: 'The API lives in server/api' }, ['The API lives in server/api']],
    [{ memoryFacts: '[]', memoryOpenQuestions: '', memorySummary: '   ' }, []],
    [{ memorySummary: 'Use pnpm', memoryDecisions: '["USE PNPM","use  pnpm"]' }, ['Use pnpm']],
    [{ memoryFacts: ['stored', 'as a list'] }, ['stored', 'as a list']],
    [{ memorySummary: 's', memoryDecisions: '["d1","d2"]', memoryConstraints: '["c1"]', memoryFacts: '["f1"]' }, ['s', 'd1', 'd2', 'c1']],
    [{ memoryFacts: '42' }, ['42']],
    [{ memoryText: '  Tests run   with ctest ', memoryType: 'memoryFacts' }, ['Tests run with ctest']],
    [{ memoryText: '["kept as typed"]' }, ['["kept as typed"]']],
    [{ memoryText: 'ignored beside a list', memoryFacts: '["f1"]' }, ['f1']],
  ];
  for (const [item, expected] of cases) assert.deepEqual(itemNotes(item), expected, JSON.stringify(item));
});

test('one item becomes a one-item pathway with its fields and fallbacks', () => {
  const { pathway, items } = onePathway({ corroborationCount: '3', compactCount: 2, memoryFacts: '["f"]', status: 'active', sessionKeyHash: 's' }, 'pathway:pw');
  assert.deepEqual(pathway, {
    memoryId: 'pw', pathwayId: '', pathwayGroupKey: 'pathway:pw', label: 'Consolidated memory', pathwayCount: '1',
    supportCount: '3', actedOnCount: '', replayCount: '2', strength: '', memoryTokenCount: '0', avoidedContextTokens: '0', updatedAt: '',
  });
  assert.equal(items.length, 1);
  assert.equal(items[0].memoryFacts, '["f"]');
  assert.equal(items[0].status, 'active', 'the item keeps its standing');
  assert.equal(onePathway({ pathwayLabel: 'P', memorySummary: 'S' }).pathway.label, 'P');
});

function fakeRequest(answers) {
  const asked = [];
  const request = async (query) => {
    asked.push(query);
    const answer = answers[asked.length - 1];
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { asked, request };
}

const notFound = () => new ApiRequestError('That item could not be found.', { status: 404, code: 'memory_not_found' });

test('a recall asks its id, then the session\'s pathway key, then the session', async () => {
  const { asked, request } = fakeRequest([notFound(), notFound(), { item: { sessionKeyHash: 'abc', conversation_label: 'Chat' } }]);
  const detail = await loadMemoryDetail(request, 'p1', 'recall:abc');
  assert.deepEqual(asked, [
    { projectId: 'p1', recallId: 'abc' },
    { projectId: 'p1', pathwayGroupKey: 'session:abc', sessionKeyHash: 'abc' },
    { sessionKeyHash: 'abc' },
  ]);
  assert.equal(detail.pathway.label, 'Chat', 'through the key normaliser');
  assert.equal(detail.items.length, 1);
});

test('the second request answers, and ids with ":" or none get no fallback', async () => {
  const body = { sessionKeyHash: 'abc', status: 'stable' };
  const second = fakeRequest([notFound(), { item: body, pathway: body, items: [body] }]);
  const detail = await loadMemoryDetail(second.request, 'p1', 'abc');
  assert.equal(second.asked.length, 2);
  assert.deepEqual(detail, { pathway: body, items: [body] });

  const scoped = fakeRequest([notFound()]);
  await assert.rejects(loadMemoryDetail(scoped.request, 'p1', 'recall:x:y'), /could not be found/);
  assert.equal(scoped.asked.length, 1);

  const noItem = fakeRequest([notFound(), notFound(), { ok: true }]);
  assert.deepEqual(await loadMemoryDetail(noItem.request, 'p1', 'abc'), { pathway: null, items: [] }, 'no empty card');

  const lastFails = fakeRequest([notFound(), notFound(), notFound()]);
  await assert.rejects(loadMemoryDetail(lastFails.request, 'p1', 'abc'), /could not be found/);
});

test('a pathway id asks once with its group key and memory ids', async () => {
  const { asked, request } = fakeRequest([{ item: { memoryId: 'pw', memorySummary: 'Fact' } }]);
  const detail = await loadMemoryDetail(request, 'p1', 'pathway:pw');
  assert.deepEqual(asked, [{ projectId: 'p1', pathwayGroupKey: 'pathway:pw', memoryId: 'pw', pathwayId: 'pw' }]);
  assert.equal(detail.pathway.label, 'Fact');
  const empty = fakeRequest([{ ok: true }]);
  assert.deepEqual(await loadMemoryDetail(empty.request, 'p1', 'pathway:pw'), { pathway: null, items: [] });
});

test('settings fields: whole numbers from the leading integer, the decay floor within 0 and 1', () => {
  const whole = [['-5', 0], ['12abc', 12], ['abc', 7], ['', 7], [' 30 ', 30], ['3.9', 3], ['+4', 4]];
  for (const [text, expected] of whole) assert.equal(wholeNumberField(text, 7), expected, text);
  const floor = [['1.5', 1], ['-0.3', 0], ['0.35x', 0.35], ['.5', 0.5], ['x', 0.2], ['0.', 0]];
  for (const [text, expected] of floor) assert.equal(decayFloorField(text, 0.2), expected, text);
});

test('the team scope needs the acknowledgement unless it is stored; save needs canManage', () => {
  let form = formFromReply({ config: { scope: 'user', enabled: true, tokenBudget: '1200' } });
  assert.deepEqual(form.values, { enabled: true, scope: 'user', topK: 8, tokenBudget: 1200, halfLifeDays: 30, decayFloor: 0.2, validateCorroborationN: 2 });
  assert.equal(canSave(form, false), true);
  assert.equal(canSave(form, true), false, 'not while saving');
  form = chooseScope(form, 'team');
  assert.equal(canSave(form, false), false);
  form = { ...form, acknowledged: true };
  assert.equal(canSave(form, false), true);
  form = chooseScope(chooseScope(form, 'user'), 'team');
  assert.equal(form.acknowledged, false, 'going back to "You only" clears it');

  const team = formFromReply({ config: { scope: 'team' } });
  assert.equal(team.acknowledged, true);
  assert.equal(chooseScope(team, 'user').acknowledged, true);
  assert.equal(canSave(formFromReply({ config: {}, canManage: false }), false), false);
  assert.equal(formFromReply(null).values.enabled, false);
  assert.equal(formFromReply({ teamScopeAllowed: 'no' }).teamScopeAllowed, true, 'true unless false');
  assert.deepEqual(settingsBody('p', team.values), { projectId: 'p', data: { enabled: false, scope: 'team', topK: 8, tokenBudget: 4000, halfLifeDays: 30, decayFloor: 0.2, validateCorroborationN: 2 } });
});

test('the Management caption names the default the server answered with, and nothing before it', () => {
  const cases = [
    [null, false],
    [{ config: { id: 'default', enabled: true, scope: 'user', tokenBudget: 1200 } }, 'On'],
    [{ config: { enabled: 'true' } }, 'On'],
    [{ config: { enabled: false } }, 'Off'],
    [{ config: {} }, 'Off'],
  ];
  for (const [reply, word] of cases) {
    const caption = managementCaption(reply);
    assert.ok(caption.startsWith('Control whether new sessions reuse'), caption);
    assert.equal(caption.endsWith(' by default.') ? caption.split(' ').at(-3) : false, word, JSON.stringify(reply));
  }
});

test('preview paths split at line breaks and commas and are joined by a comma', () => {
  assert.deepEqual(previewQuery('p', 'a.ts, b.ts'), { projectId: 'p', paths: 'a.ts,b.ts' });
  assert.deepEqual(previewQuery('p', ' src/a.ts\n\n, ,lib/b.ts\r\nc'), { projectId: 'p', paths: 'src/a.ts,lib/b.ts,c' });
  assert.equal(previewQuery('p', ' \n , '), null);
});

test('memory browser: its query, labels, stale words, lists and origin lines', () => {
  assert.deepEqual(browserQuery('p', '  deploy '), { projectId: 'p', page: 1, pageSize: 50, pathways: true, search: 'deploy' });
  assert.deepEqual(browserQuery('p', ''), { projectId: 'p', page: 1, pageSize: 50, pathways: true });
  assert.equal(conversationLabel({ sessionKeyHash: '0123456789abcdef' }), '0123456789ab');
  assert.deepEqual([{ stale: 'YES' }, { isStale: true }, { is_stale: 1 }, { stale: 'no' }, {}].map(isStale), [true, true, true, false, false]);
  assert.deepEqual(distilledList('["a", {"summary":"b"}, {"text":"c"}, {"x":1}]'), ['a', 'b', 'c']);
  assert.deepEqual(distilledList('first\n\n second \n'), ['first', 'second']);
  assert.deepEqual(distilledList(['x', { text: 'y' }]), ['x', 'y']);
  assert.deepEqual(distilledList(''), []);
  assert.deepEqual(originLines({ userId: 'u', agentKey: 'codex', sourceHash: 'f'.repeat(40) }), [['User', 'u'], ['Agent', 'codex'], ['Content hash', 'f'.repeat(16)]]);
});

test('the header line counts sources in the singular for one', () => {
  const cases = [
    ['1', true, '1 source supports this pathway.'],
    [3, true, '3 sources support this pathway.'],
    [1, false, '1 memory source helped this recall.'],
    ['0', false, '0 memory sources helped this recall.'],
    [1200, false, '1,200 memory sources helped this recall.'],
  ];
  for (const [count, pathwayView, line] of cases) assert.equal(sourcesLine(count, pathwayView), line);
});
