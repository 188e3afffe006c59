import assert from 'node:assert/strict';
import { test } from 'node:test';
import { packForScope, packPatterns, startingPoints, startingPointGroups } from '../src/shared/ruleCatalogue.js';
import {
  addCheck, chooseStartingPoint, editorFromRule, fileMode, newCheckId, newEditor, nextBranch, readRule, removeCheck,
  ruleBody, setBranch, setCheckValue, setField, setFileList, setFileMode, setOtherwise, typedValue,
} from '../src/pages/decisions/rule.js';
import { messages, nextRefusal, pathCheck, saveRefusal, treeCheck } from '../src/pages/decisions/ruleChecks.js';
import { offeredPacks, savedResponses } from '../src/pages/decisions/editorData.js';
import { appliesTo, decisionTree, editorPreview, ruleInWords, whenItApplies } from '../src/pages/decisions/ruleWords.js';

// Two checks: A (root) goes on to B when it does not match.
function twoChecks() {
  let state = { ...newEditor(), name: 'Two' };
  state = addCheck(state);
  return state;
}

test('the starting points, their groups and a fresh editor', () => {
  assert.equal(startingPoints.length, 13);
  assert.deepEqual(startingPointGroups.map((group) => [group.label, group.points.length]),
    [['Ask first', 2], ['Block it', 6], ['Load context', 4], ['Warn and log', 1]]);
  const state = newEditor();
  assert.equal(state.startingPoint, 'always-enforce-custom');
  assert.equal(state.checks.length, 1);
  assert.equal(state.rootId, state.checks[0].id);
  assert.match(state.rootId, /^[0-9a-f]{32}$/);
  assert.match(newCheckId(null), /^[0-9a-f]{32}$/, 'the fallback without randomUUID');
});

test('the tree check refuses loops, self references and dangling branches', () => {
  const a = { id: 'a', pass: { continues: false }, fail: nextBranch('b') };
  const b = { id: 'b', pass: { continues: false }, fail: nextBranch('a') };
  const cases = [
    [[a, b], 'a', messages.loop],
    [[{ ...a, fail: nextBranch('a') }], 'a', messages.selfReference],
    [[{ ...a, fail: nextBranch('gone') }], 'a', messages.missingNext],
    [[], '', messages.noChecks],
    [[a], 'zzz', messages.noRoot],
    [[a, { ...b, fail: { continues: false } }], 'a', ''],
    [[a, { ...b, fail: { continues: false } }], '', ''],
  ];
  for (const [checks, root, expected] of cases) assert.equal(treeCheck(checks, root), expected, JSON.stringify([checks.length, root]));
});

test('"Specific files or folders" puts file.path first and "All files and folders" undoes it', () => {
  const before = twoChecks();
  const [first, second] = before.checks;
  const specific = setFileMode(before, 'specific');
  assert.equal(specific.checks.length, 3);
  const [fileCheck] = specific.checks;
  assert.equal(fileCheck.fact, 'file.path');
  assert.equal(fileCheck.value, '.env, **/.env, .env.*, **/.env.*');
  assert.deepEqual([fileCheck.pass.continues, fileCheck.pass.next], [true, first.id]);
  assert.deepEqual([fileCheck.fail.continues, fileCheck.fail.action], [false, 'allow']);
  assert.equal(specific.rootId, fileCheck.id);
  assert.equal(specific.startingPoint, 'custom');
  const all = setFileMode(specific, 'all');
  assert.deepEqual(all.checks.map((item) => item.id), [first.id, second.id]);
  assert.equal(all.rootId, first.id);
  assert.equal(all.checks[0].fail.next, second.id);
  // Editing the list changes the one file.path check.
  const edited = setFileList(specific, 'a.txt');
  assert.equal(edited.checks.length, 3);
  assert.deepEqual([edited.checks[0].operator, edited.checks[0].value], ['in', 'a.txt']);
  // Without other checks a default check takes the removed one's place.
  const alone = setFileMode({ ...specific, checks: [fileCheck], rootId: fileCheck.id }, 'all');
  assert.equal(alone.checks.length, 1);
  assert.equal(alone.checks[0].fact, 'tool.anyAction');
  assert.equal(alone.rootId, alone.checks[0].id);
  // A rule without checks gets a file.path check that ends with the rule's action.
  const empty = setFileMode({ ...before, checks: [], rootId: '' }, 'specific');
  assert.deepEqual([empty.checks[0].pass.continues, empty.checks[0].pass.action], [false, 'ask']);
});

test('removing the root, a middle and the last check rewires the branches', () => {
  let state = addCheck(twoChecks());
  const [a, b, c] = state.checks;
  assert.equal(b.fail.next, c.id, '"Add Another Check" makes the last one go on to the new one');
  assert.deepEqual([c.fact, c.operator, c.pass.action, c.fail.action], ['tool.pathRole', 'in', 'ask', 'allow']);
  const withoutMiddle = removeCheck(state, b.id);
  assert.equal(withoutMiddle.checks[0].fail.next, c.id);
  const withoutLast = removeCheck(state, c.id);
  assert.deepEqual([withoutLast.checks[1].fail.continues, withoutLast.checks[1].fail.action], [false, state.otherwise]);
  const withoutRoot = removeCheck(state, a.id);
  assert.equal(withoutRoot.rootId, b.id);
  state = removeCheck(removeCheck(withoutRoot, c.id), b.id);
  assert.equal(state.checks.length, 1, 'the last check stays');
});

test('branches set to continue or to an action', () => {
  const state = twoChecks();
  const [a, b] = state.checks;
  const continuing = setBranch(state, b.id, 'pass', 'continue');
  assert.deepEqual([continuing.checks[1].pass.continues, continuing.checks[1].pass.next, continuing.checks[1].pass.action], [true, a.id, '']);
  const ending = setBranch(continuing, b.id, 'pass', '');
  assert.deepEqual([ending.checks[1].pass.continues, ending.checks[1].pass.action], [false, state.action]);
  const otherwise = setOtherwise(state, 'deny');
  assert.deepEqual([otherwise.otherwise, otherwise.checks[1].fail.action], ['deny', 'deny']);
  assert.equal(treeCheck(setBranch(state, b.id, 'fail', 'continue').checks, a.id), messages.loop, 'check 2 back to check 1');
});

test('values are stored typed', () => {
  const cases = [
    ['tool.anyAction', 'equals', 'true', true],
    ['tool.anyAction', 'equals', 'FALSE', false],
    ['file.path', 'in', 'a.txt, b.txt\nsrc/**', ['a.txt', 'b.txt', 'src/**']],
    ['file.path', 'in', ' , \n', []],
    ['tool.deleteAction', 'equals', '', true],
    ['agent.intent', 'contains', ' deploy ', 'deploy'],
    ['package.name', 'not_in', 'react, vite', 'react, vite'],
  ];
  for (const [fact, operator, value, expected] of cases) assert.deepEqual(typedValue(fact, operator, value), expected, `${fact} ${value}`);
});

test('the path check', () => {
  for (const bad of ['C:\\x', '\\\\srv\\x', '/etc/x', '~/x', '~\\x', 'https://a/b', 'git+ssh://h/x', 'ok.txt, d:\\y']) {
    assert.equal(pathCheck(bad), messages.relativePaths, bad);
  }
  for (const good of ['.env, **/.env', 'src/config.ts\nREADME.md', '~x', 'docs:notes.md']) assert.equal(pathCheck(good), '', good);
});

test('the refusals come in order', () => {
  const base = setFileList({ ...newEditor(), name: 'R' }, 'C:\\x');
  const cases = [
    [{ ...base, name: ' ' }, messages.nameRequired, messages.nameBeforeNext],
    [setFileList(base, ' , '), messages.fileListRequired, messages.fileListRequired],
    [base, messages.relativePaths, messages.relativePaths],
    [{ ...setFileList(base, '.env'), scopeMode: 'language-pack', pack: '' }, messages.packRequired, ''],
    [{ ...setFileList(base, '.env'), rootId: 'nowhere' }, messages.noRoot, ''],
    [setFileList(base, '.env'), '', ''],
  ];
  for (const [state, onSave, onNext] of cases) {
    assert.equal(saveRefusal(state), onSave);
    assert.equal(nextRefusal(state), onNext);
  }
});

test('the saved body, its members in order', () => {
  let state = chooseStartingPoint(newEditor(), 'no-hard-deletes');
  state = setField(state, 'message', '  Do not.  ');
  const body = ruleBody(state, { projectId: 'p1' });
  assert.deepEqual(Object.keys(body), ['action', 'conditions', 'defaultFail', 'defaultPass', 'description', 'message', 'name',
    'priority', 'receiptRuleId', 'restoreStrategy', 'rootConditionId', 'scope', 'scopeMode', 'status', 'strictness', 'taskId',
    'trigger', 'projectId']);
  assert.equal(body.restoreStrategy, '', 'edited by hand');
  assert.equal(body.message, 'Do not.');
  const [condition] = body.conditions;
  assert.deepEqual(Object.keys(condition), ['id', 'name', 'fact', 'operator', 'value', 'pass', 'fail']);
  assert.deepEqual(condition.pass, { action: 'deny', message: 'Do not.', nextConditionId: '', receiptRuleId: '', responseId: '', stop: true });
  assert.equal(condition.value, true);
  assert.equal(condition.name, 'The AI is deleting something');
  const untouched = ruleBody({ ...chooseStartingPoint(newEditor(), 'no-hard-deletes'), scopeMode: 'language-pack', pack: 'go' }, { id: 'r1' });
  assert.equal(untouched.restoreStrategy, 'tarnwick-dashboard:no-hard-deletes');
  assert.deepEqual(untouched.scope, ['go.mod', 'go.sum', 'go.work']);
  assert.equal(untouched.id, 'r1');
  assert.equal(untouched.projectId, undefined);
  const continuing = ruleBody({ ...setFileMode(twoChecks(), 'specific'), responseId: 'resp1' });
  assert.deepEqual(continuing.conditions[0].pass, { action: '', message: '', nextConditionId: continuing.conditions[1].id, receiptRuleId: '', responseId: '', stop: false });
  assert.equal(continuing.conditions[1].pass.responseId, 'resp1', 'an ending pass takes the saved response');
  assert.equal(continuing.conditions[1].fail.responseId, '');
  assert.equal(continuing.defaultPass.responseId, 'resp1');
});

// A seeded default rule as the server stores it, with some members as
// JSON text and some in snake_case.
const seeded = {
  id: 'd1',
  name: 'protect generated and dependency output',
  priority: 920,
  trigger: 'modify_file',
  action: 'deny',
  message: 'This affects files that should not be changed directly.',
  scope_mode: 'global',
  root_condition_id: 'c1',
  conditions: JSON.stringify([{ id: 'c1', name: 'Generated or dependency output', fact: 'tool.pathRole', operator: 'in',
    value: ['generated', 'dependency'], pass: { action: 'deny', message: 'This affects files that should not be changed directly.', stop: true }, fail: { stop: true } }]),
  defaultPass: '{"action":"deny","message":"m"}',
  defaultFail: { stop: true },
  scope: '[]',
};

test('a rule is read back from camelCase or snake_case members and JSON text', () => {
  const rule = readRule(seeded);
  assert.equal(rule.scopeMode, 'global');
  assert.equal(rule.rootConditionId, 'c1');
  assert.equal(rule.conditions[0].fail.action, 'allow', 'a branch without an action allows');
  assert.equal(rule.defaultPass.action, 'deny');
  const bare = readRule({});
  assert.deepEqual([bare.status, bare.priority, bare.scopeMode, bare.trigger, bare.action, bare.strictness],
    ['active', '100', 'global', 'modify_file', 'ask', 'normal']);
  assert.equal(bare.defaultPass.action, 'ask', 'the default pass takes the rule action');
  const editor = editorFromRule(seeded);
  assert.deepEqual([editor.startingPoint, editor.action, editor.otherwise, editor.rootId], ['custom', 'deny', 'allow', 'c1']);
  assert.equal(editor.checks[0].value, 'generated, dependency');
  assert.equal(fileMode(editor), 'all');
  assert.equal(editorFromRule({ conditions: [{ id: 'x', fact: 'tool.anyAction', value: false }] }).checks[0].value, 'false');
  assert.equal(editorFromRule({ scopeMode: 'language-pack', scope: ['go.work', 'go.mod', 'go.sum'] }).pack, 'go');
  // The rule message changes the branch messages that repeated it.
  const renamed = setField(editor, 'message', 'New words.');
  assert.equal(renamed.checks[0].pass.message, 'New words.');
});

test('pack scopes are matched by their sorted lists', () => {
  assert.equal(packForScope(['go.sum', 'go.work', 'go.mod']), 'go');
  assert.equal(packForScope([...packPatterns.markdown].reverse()), 'markdown');
  assert.equal(packForScope(['go.mod']), '');
  assert.equal(packForScope([]), '');
});

test('the view draws the tree at most 8 deep and never a check twice on a path', () => {
  const conditions = Array.from({ length: 10 }, (_, index) => ({
    id: `c${index}`, fact: 'tool.anyAction', pass: { action: 'deny', message: 'x'.repeat(130) },
    fail: index < 9 ? { stop: false, nextConditionId: `c${index + 1}` } : { stop: false, nextConditionId: 'c0' },
  }));
  let node = decisionTree(readRule({ conditions, rootConditionId: 'c0' }));
  let depth = 1;
  while (node.no.type === 'check') {
    node = node.no;
    depth += 1;
  }
  assert.equal(depth, 8);
  assert.equal(node.yes.message.length, 121, '120 characters and an ellipsis');
  const loop = decisionTree(readRule({ conditions: [{ id: 'a', fact: 'x', fail: { stop: false, nextConditionId: 'a' } }] }));
  assert.deepEqual([loop.label, loop.no.type, loop.no.label], ['Project check', 'outcome', 'No action']);
  const words = ruleInWords(readRule({ conditions, rootConditionId: 'c0', trigger: 'shell' }));
  assert.equal(words.steps.length, 10);
  assert.equal(words.opening, 'When the AI tries to run a command, Tarnwick runs 10 checks in order:');
  assert.equal(words.steps[0].no, 'move to check 2');
  assert.equal(words.steps[0].yes, `block it \u2014 \u201c${'x'.repeat(80)}\u2026\u201d`);
  const one = ruleInWords(readRule(seeded));
  assert.equal(one.opening, 'When the AI tries to change a file, Tarnwick checks one thing:');
  assert.deepEqual([one.steps[0].number, one.steps[0].no], [null, 'allow it']);
});

test('the rule list columns and the preview', () => {
  const cases = [
    [{ trigger: 'any_action' }, 'Every AI action'], [{ trigger: 'any' }, 'Every AI action'],
    [{ trigger: 'shell' }, 'Before a command runs'], [{ trigger: 'read_file' }, 'When the AI reads project material'],
    [{ trigger: 'search_project' }, 'When the AI searches the project'], [{ trigger: 'delete_file' }, 'Before something is removed'],
    [{ trigger: 'modify_file' }, 'Before a project change'], [{ trigger: 'PreToolUse' }, 'Before an AI action'],
    [{ trigger: 'touch_secret' }, 'touch_secret'], [{ description: 'Runs on Write' }, 'Before a project change'], [{}, 'When this rule matches'],
  ];
  for (const [record, expected] of cases) assert.equal(whenItApplies(record), expected);
  assert.deepEqual(['task', 'language-pack', 'global', ''].map(appliesTo), ['Current task', 'Language pack', 'Entire Project', 'Entire Project']);
  const preview = editorPreview(setFileMode(twoChecks(), 'specific'));
  assert.equal(preview.files, '.env, **/.env, .env.*, **/.env.*');
  assert.equal(preview.checks[0].yes.text, 'Check Every AI action');
  assert.deepEqual(preview.checks.map((item) => item.noPrefix), ['No \u2192 ', 'No \u2192 ', 'No: ']);
  assert.equal(editorPreview({ ...newEditor(), name: '' }).name, 'Untitled rule');
  assert.equal(setCheckValue(newEditor(), 'none', 'x').startingPoint, 'custom', 'every edit makes the rule custom');
});

test('the editor offers the project\'s own packs and the responses not archived', () => {
  const ids = (packs) => packs.map((pack) => pack.id);
  assert.deepEqual(ids(offeredPacks(null, { item: { languagePacks: ['go', 'unknown'] } })), ['go']);
  assert.deepEqual(ids(offeredPacks(null, null)), ['generic-text', 'markdown'], 'a failed project load keeps the default packs');
  assert.equal(offeredPacks({ items: [{ id: 'zig', name: 'zig' }] }, { item: { languagePacks: ['nothing'] } }).length, 20, 'none offered: all of them');
  assert.deepEqual(savedResponses({ items: [{ id: 'a', key: 'K', status: 'Archived' }, { id: 'b' }, { key: 'no id' }] }), [{ id: 'b', label: 'b' }]);
  assert.deepEqual(savedResponses(null), []);
});
