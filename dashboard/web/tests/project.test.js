import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mergePackCatalogue, builtInLanguagePacks } from '../src/shared/languagePacks.js';
import { safeFrom } from '../src/shared/navigationState.js';
import { markedText } from '../src/shared/pieces.js';
import { normaliseRecallInsights, recallSentences as recallPieces } from '../src/shared/recallInsights.js';

const recallSentences = (...args) => recallPieces(...args).map(markedText);
import {
  contextArea, humanise, maskLocalPaths, recordView, resultLabel, scopeLabel, sizeText, statusLabel, triggerLabel,
} from '../src/pages/project/recordFields.js';
import {
  folderRows, guidanceModel, itemKind, limitedList, tokenEntry, tokenText, treeSearch, treeStateFrom, typeLabel,
} from '../src/pages/project/guidance.js';
import {
  deleteAllowed, gitGuardOn, projectFormBody, projectFormFields, projectFormRefusal, restoredNotice, storedList, uniqueLines,
} from '../src/pages/project/projectForm.js';
import {
  audienceColumn, responseBody, responseFromRecord, responseRefusal, scopeColumn, taskFromRecord, workStageColumn,
} from '../src/pages/project/workItems.js';

test('the recall normaliser reads every form of the reply', () => {
  const fromSummary = normaliseRecallInsights({ summary: { injectedTokens: '120', avoidedContextTokens: 500, recallEvents: 4, actedOnCount: '1', sessions: 2, sourceMemories: 3, staleCount: 1, droppedByCapCount: 'x' } }, 30);
  assert.deepEqual(
    [fromSummary.rangeDays, fromSummary.tokensInjected, fromSummary.tokensAvoided, fromSummary.netTokens, fromSummary.recallCount,
      fromSummary.actedRecallCount, fromSummary.hitRate, fromSummary.sessionCount, fromSummary.sourceMemoryCount, fromSummary.staleCount, fromSummary.droppedByCapCount],
    [30, 120, 500, 380, 4, 1, 0.25, 2, 3, 1, 0]);
  const top = normaliseRecallInsights({ rangeDays: '7', recallCount: 5, summary: { recallEvents: 99 }, hitRate: '0.5', netTokens: 9 }, 30);
  assert.deepEqual([top.rangeDays, top.recallCount, top.hitRate, top.netTokens], [7, 5, 0.5, 9]);
  assert.equal(normaliseRecallInsights({ pathways: [] }, 30).hitRate, 0, 'no recalls, no rate');
  for (const [value, expected] of [[true, true], ['true', true], ['1', true], [1, true], ['yes', false], [0, false], [undefined, false]]) {
    assert.equal(normaliseRecallInsights({ teamMode: value }, 30).teamMode, expected, String(value));
  }
  const typed = normaliseRecallInsights({ byType: [{ type: 'constraint', recallEvents: '3', actedOnCount: 1, injectedTokens: 40 }, { recallEvents: 2 }, { type: '' }, null] }, 30);
  assert.deepEqual(typed.byType, [{ type: 'constraint', recallCount: 3, actedRecallCount: 1, tokensInjected: 40 }]);
  assert.deepEqual(normaliseRecallInsights(null, 14).topConstraints, []);
});

test('the recall sentences', () => {
  const none = recallSentences(normaliseRecallInsights({}, 30), 30);
  assert.deepEqual(none, ["No saved memories were brought back into AI conversations in the last 30 days. As your team keeps working with AI, Tarnwick learns what's worth remembering and starts reusing it here."]);
  const single = recallSentences(normaliseRecallInsights({ recallCount: 1, sessionCount: 1, sourceMemoryCount: 1, actedRecallCount: 1, hitRate: 140, staleCount: 1, droppedByCapCount: 1 }, 7), 7);
  assert.deepEqual(single, [
    'In the last 7 days, Tarnwick brought saved team knowledge back into **1 conversation** \u2014 **1 time** in total, drawing on **1 distinct memory**.',
    'The AI actually put that remembered knowledge to work **100%** of the time.',
    'Housekeeping: **1** memory was retired because the code they described changed, and **1** was held back to keep conversations lean.',
  ]);
  const many = recallSentences(normaliseRecallInsights({ recallCount: 12, sessionCount: 3, sourceMemoryCount: 5, actedRecallCount: 2, droppedByCapCount: 4 }, 30), 30);
  assert.equal(many[0], 'In the last 30 days, Tarnwick brought saved team knowledge back into **3 conversations** \u2014 **12 times** in total, drawing on **5 distinct memories**.');
  assert.equal(many[1], 'The AI actually put that remembered knowledge to work **17%** of the time.');
  assert.equal(many[2], 'Housekeeping: **4** were held back to keep conversations lean.');
  assert.equal(recallSentences(normaliseRecallInsights({ recallCount: 2, sessionCount: 1, sourceMemoryCount: 1 }, 30), 30).length, 1);
});

test('the task and response alias maps', () => {
  const cases = [
    [{ title: 'T', phase: 'Building', status: 'In Review', priority: 'HIGH', boardColumn: 'In-Progress' }, ['T', 'implementation', 'review', 'high', 'doing']],
    [{ name: 'N', workStage: 'completed', status: 'complete', board_column: 'to do' }, ['N', 'done', 'done', 'normal', 'todo']],
    [{ taskTitle: 'X', phase: 'active', status: 'weird', priority: 'urgent', boardLane: 'active' }, ['X', 'implementation', 'active', 'normal', 'doing']],
    [{}, ['', 'planning', 'active', 'normal', 'todo']],
  ];
  for (const [record, expected] of cases) {
    const task = taskFromRecord(record);
    assert.deepEqual([task.title, task.phase, task.status, task.priority, task.boardColumn], expected, JSON.stringify(record));
  }
  assert.equal(taskFromRecord({ goal: 'g', description: 'd' }).objective, 'g');
  const responses = [
    [{ key: 'k', audience: 'Agent', isGlobal: 'true', status: 'PAUSED' }, ['agent', true, 'paused']],
    [{ audience: 'everyone', isGlobal: '1', status: 'archived' }, ['both', true, 'active']],
    [{ audience: 'developer', isGlobal: 'false' }, ['developer', false, 'active']],
  ];
  for (const [record, expected] of responses) {
    const form = responseFromRecord(record);
    assert.deepEqual([form.audience, form.isGlobal, form.status], expected);
  }
  const form = { ...responseFromRecord({ key: ' Ask ', audience: 'developer' }), developerResponse: ' Hi ', aiPromptResponse: 'hidden' };
  assert.deepEqual(responseBody(form), { key: 'Ask', status: 'active', audience: 'developer', developerResponse: 'Hi', aiPromptResponse: '', isGlobal: false });
  assert.equal(responseRefusal({ ...form, key: '' }), 'Give this response a short name.');
  assert.equal(responseRefusal({ ...form, developerResponse: ' ' }), 'Add at least one message.', 'the hidden message does not count');
  assert.deepEqual(['developer', 'agent', 'both', 'Custom', ''].map(audienceColumn), ['Developer', 'AI agent', 'Developer and AI agent', 'Custom', 'Developer and AI agent']);
  assert.deepEqual([true, 'true', '1', false, 'no'].map(scopeColumn), ['Account-wide', 'Account-wide', 'Account-wide', 'Project', 'Project']);
  assert.equal(workStageColumn({ boardColumn: 'in-progress' }), 'In Progress');
});

test('local paths are masked in one pass, each run ending at its character', () => {
  const cases = [
    ['/Users/a/b', '[local path]'],
    ['/home/a/b', '[local path]'],
    ['/var/folders/x', '[local path]'],
    ['C:\\Users\\a\\b', '[local path]'],
    ['d:\\Users\\x', '[local path]'],
    ['/home\n/a/b', '/home\n/a/b'],
    ['open "/home/alice/notes.txt" now', 'open "[local path]" now'],
    ["'/home/a/b'", "'[local path]'"],
    ['/home/a/b, src/x', '[local path], src/x'],
    ['/home/a/b\nnext', '[local path]\nnext'],
    ['(/home/a/b)', '([local path])'],
    ['[/home/a/b]', '[[local path]]'],
    ['{/home/a/b}', '{[local path]}'],
    ['{"p":"C:\\\\Users\\\\a"}', '{"p":"[local path]"}'],
    ['/etc/passwd', '/etc/passwd'],
  ];
  for (const [input, expected] of cases) assert.equal(maskLocalPaths(input).text, expected, JSON.stringify(input));
  assert.equal(maskLocalPaths('/tmp/x').masked, false);
  // A long value, which a masking that went back over the text for each
  // path would take minutes for.
  assert.equal(maskLocalPaths(`${'/home/u/'.repeat(1 << 17)}`).text, '[local path]');
});

test('the area rule, the size text and the labels', () => {
  const areas = [
    [{ filePath: '/home/alice/x/y/z' }, 'Local project file'],
    [{ filePath: '~/a/b' }, 'Local project file'],
    [{ filePath: '~/a/b/c/d' }, 'c/d'],
    [{ filePath: 'README.md' }, 'README.md'],
    [{ filePath: 'src/app/main.ts' }, 'app/main.ts'],
    [{ file_path: 'docs\\guide.md' }, 'docs/guide.md'],
  ];
  for (const [item, expected] of areas) assert.equal(contextArea(item), expected, JSON.stringify(item));
  assert.equal(sizeText({ tokenCount: 40, tokenBudget: 200 }), '40 tokens used of 200 available');
  assert.equal(sizeText({ tokenCount: 40 }), '40 tokens');
  assert.equal(sizeText({}), '');
  assert.deepEqual(['hook-deny', 'ask', 'warn', 'context', 'restore', 'receipt', 'allow', 'custom_thing'].map(resultLabel),
    ['Block', 'Ask before continuing', 'Warn before continuing', 'Load project guidance', 'Restore a safe copy', 'Record an audit receipt', 'Allow', 'Custom thing']);
  assert.deepEqual(['shell', 'PreToolUse', 'postToolUse', 'read_file', 'touch_secret'].map(triggerLabel),
    ['Terminal command', 'Before an assistant action', 'After an assistant action', 'Reading a file', 'Touch secret']);
  assert.deepEqual(['global', 'language-pack', 'developerOverride', 'path'].map(scopeLabel), ['Entire Project', 'Language pack', 'Extra guidance', 'Selected files or folders']);
  assert.deepEqual(['disabled', 'done', 'error', 'archived'].map(statusLabel), ['Off', 'Complete', 'Needs attention', 'Archived']);
  assert.equal(humanise('recordNotFound'), 'Record not found');
});

test('a receipt as the detail page shows it', () => {
  const view = recordView('receipts', {
    id: 'r1', toolName: 'Edit', operation: 'write_file', outcome: 'deny', agent_name: 'Claude', targetSummary: '/home/alice/notes.txt',
    intentSummary: 'x'.repeat(70), requestedParameters: { path: 'C:\\Users\\bob\\a' }, createdAt: new Date().toISOString(),
  });
  assert.equal(view.heading, 'Edit \u00b7 Write file \u00b7 Block');
  assert.equal(view.pill, 'deny');
  const fields = Object.fromEntries(view.fields.map((entry) => [entry.label, entry]));
  assert.equal(fields.Target.value, '[local path]');
  assert.equal(fields.Assistant.value, 'Claude');
  assert.equal(fields['Requested parameters'].value, '{"path":"[local path]"}');
  assert.equal(fields['Requested parameters'].wide, true);
  assert.equal(fields.Recorded.value, 'just now');
  assert.equal(fields.Error, undefined, 'blank fields are left out');
  assert.equal(recordView('memory', { session_key_hash: 'abc' }).heading, 'abc');
});

test('the guidance list: kinds, types, the query state and the rows', () => {
  assert.deepEqual([{ contextScope: 'developerOverride' }, { syncReason: 'developer' }, { contextScope: 'memory' }, {}].map(itemKind),
    ['guidance', 'guidance', 'memory', 'map']);
  assert.deepEqual([{ fileRole: 'requirement' }, { fileRole: 'warning' }, { syncReason: 'source-scan' }, { fileRole: 'note' }, {}].map(typeLabel),
    ['Requirement', 'Warning', 'Project map', 'Note', 'Guidance']);
  const state = treeStateFrom(new URLSearchParams('folder=src/app&kind=map&p=2'));
  assert.deepEqual(state, { folder: ['src', 'app'], kind: 'map', page: 2 });
  assert.equal(treeSearch(state), '?folder=src%2Fapp&kind=map&p=2');
  assert.equal(treeSearch({ folder: [], kind: 'all', page: 1 }), '');
  assert.deepEqual(treeStateFrom(new URLSearchParams('kind=bogus&p=-3')), { folder: [], kind: 'all', page: 1 });
  const reply = { folders: [{ name: 'lib', itemCount: 2 }], files: [{ id: 'f1', filePath: 'src/app/a.ts' }] };
  assert.deepEqual(folderRows(reply, { folder: ['src', 'app'], page: 1 }).map((row) => row.type === 'up' ? row.name : row.type), ['Up to src', 'folder', 'file']);
  assert.deepEqual(folderRows(reply, { folder: ['src'], page: 2 }).map((row) => row.type === 'up' ? row.name : row.type), ['Up to the whole project', 'file']);
});

test('token entries and what GuidanceView shows', () => {
  assert.deepEqual(tokenEntry('export:makeThing:12'), { kind: 'export', name: 'makeThing', line: '12' });
  assert.deepEqual(tokenEntry('import:node:fs'), { kind: 'import', name: 'node:fs', line: '' });
  assert.deepEqual(tokenEntry('bare'), { kind: '', name: 'bare', line: '' });
  assert.equal(tokenText('symbol:a:b:7'), 'a:b line 7');
  assert.deepEqual(limitedList(Array.from({ length: 20 }, (_, index) => index)).more, 'and 2 more');
  const scanner = guidanceModel({
    tokenFormat: 'tokenized-json-v1', confidence: 0.8, language: 'typescript',
    symbolTokens: '["export:run:3","local:helper:9"]', importTokens: ['import:react'],
    unresolvedReferenceTokens: ['ref:missing'],
    tokenizedFile: JSON.stringify({ language: 'cpp', byteSize: 2048, chunks: ['lines:1:40', 'lines:41:80'], generated: true, diagnostics: ['diag:oops'] }),
  });
  assert.equal(scanner.type, 'scanner');
  assert.deepEqual(scanner.rows.map((row) => [row.label, row.value]), [
    ['Language', 'C++'], ['File size', '2.0 KB'], ['What the AI sees', 'Covers lines 1 to 40, lines 41 to 80'],
    ['Generated file', 'Yes, built by tools, not by hand'], ['Scanner confidence', 'High']]);
  assert.deepEqual(scanner.lists.map((list) => [list.title, list.shown]), [
    ['Names other files can use', ['run line 3']], ['Names used inside this file', ['helper line 9']],
    ['What this file depends on', ['react']], ['Things the scanner could not verify', ['missing', 'oops']]]);
  assert.equal(guidanceModel({ tokenFormat: 'developer-note-v1', tokenizedFile: '' }).text, 'No guidance text yet.');
  assert.equal(guidanceModel({ contextScope: 'developerOverride', tokenizedFile: 'Use the API.' }).type, 'note');
  assert.equal(guidanceModel({ tokenizedFile: 'plain words' }).type, 'text');
  const other = guidanceModel({ contextScope: 'developerOverride', tokenizedFile: '{"someField":"x","list":[1,2],"empty":""}' });
  assert.deepEqual([other.type, other.rows], ['scanner', []], 'a JSON text makes a scanner entry');
});

test('the project form and settings texts', () => {
  assert.deepEqual(storedList('["a", " b ", ""]'), ['a', 'b']);
  assert.deepEqual(storedList('a, b\nc'), ['a', 'b', 'c']);
  const fields = projectFormFields({ name: 'P', allowedPaths: ['**/*', 'api/**'], languagePacks: ['go', 'markdown'] }, { description: 'from the workspace' });
  assert.deepEqual([fields.allowedPaths, fields.description, fields.status, fields.languagePacks], ['**/*, api/**', 'from the workspace', 'active', ['generic-text', 'markdown', 'go']]);
  assert.equal(projectFormRefusal({ ...fields, name: ' ' }), 'Name required.');
  const body = projectFormBody('p1', { ...fields, excludedPaths: 'dist, , build' });
  assert.deepEqual([body.excludedPaths, body.languagePacks, body.id], [['dist', 'build'], ['generic-text', 'markdown', 'go'], 'p1']);
  assert.deepEqual(uniqueLines(' a\n\nb\na \r\n'), ['a', 'b']);
  assert.deepEqual([true, 'enabled', 'ON', '1', 1, 'off', false, undefined].map(gitGuardOn), [true, true, true, true, true, false, false, false]);
  assert.equal(restoredNotice({ restored: true }, ['generic-text', 'markdown', 'go']), 'Restored the default decisions for 3 language packs.');
  assert.equal(restoredNotice({ restored: 12, languagePacks: ['a', 'b'] }, []), 'Restored 12 default decisions for 2 language packs.');
  assert.deepEqual([deleteAllowed(' Name ', 'Name'), deleteAllowed('name', 'Name'), deleteAllowed('', '')], [true, false, false]);
});

test('the pack catalogue merge and the followed "from"', () => {
  const merged = mergePackCatalogue(builtInLanguagePacks, [{ id: 'go', name: 'go', description: 'go pack' }, { packId: 'zig', name: 'zig' }]);
  const go = merged.find((pack) => pack.id === 'go');
  assert.deepEqual([go.name, go.description], ['Go', 'go pack']);
  assert.equal(merged[merged.length - 1].id, 'zig');
  assert.equal(mergePackCatalogue(builtInLanguagePacks, null).length, builtInLanguagePacks.length);
  const cases = [['/dashboard/projects/p/context?folder=a', true], ['/dashboard', true], ['https://example.invalid/', false], ['/login', false], ['/dashboardx', false], [42, false]];
  for (const [from, followed] of cases) assert.equal(safeFrom({ from }) !== '', followed, String(from));
  assert.equal(safeFrom(null), '');
});
