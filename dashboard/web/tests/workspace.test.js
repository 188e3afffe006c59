import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ALWAYS_INCLUDED_PACKS, BUILT_IN_PACKS, languagePacksToSend, offeredPacks } from '../src/pages/workspace/languagePacks.js';
import { filterProjects } from '../src/shared/records.js';
import { insightsSentences, overviewSentences } from '../src/shared/sentences.js';
import { currentTab, visibleTabs } from '../src/pages/workspace/settingsTabs.js';
import { confirmsTeamName, memberIdsOf, teamUpdateBody } from '../src/pages/workspace/teams.js';
import { markedText } from '../src/shared/pieces.js';

const texts = (sentences) => sentences.map(markedText);
const NOTHING_YET = 'Nothing recorded yet. As soon as an AI assistant does work in one of your projects, this page fills in on its own.';
const MISTAKES = ' — each one a mistake that never reached your product.';

function dashboard({ projects = 0, guarded = 0, drifts = 0, guesses = 0, inventing = 0, packets = 0, rangeDays } = {}) {
  return {
    stats: { projects },
    impact: { rangeDays, guardedReceipts: guarded, driftsPrevented: drifts, hallucinationsCorrected: guesses, inventingBlocked: inventing },
    memory: { packetCount: packets },
  };
}

describe('overview sentences', () => {
  const cases = [
    ['no dashboard yet: none', null, null, []],
    ['no counters: only "Nothing recorded yet"', dashboard(), { totals: { workSessionCount: 0 } }, [NOTHING_YET]],
    ['one project, no sessions', dashboard({ projects: 1 }), null, ['Tarnwick is watching **1 project** in this workspace.']],
    ['projects and sessions over the report window', dashboard({ projects: 3, rangeDays: 7 }), { totals: { workSessionCount: 1 } },
      ['Tarnwick is watching **3 projects** and helped in **1 AI work session** over the last 7 days.']],
    ['sessions from runCount when workSessionCount is absent', dashboard({ projects: 2 }), { totals: { runCount: 4 } },
      ['Tarnwick is watching **2 projects** and helped in **4 AI work sessions** over the last 30 days.']],
    ['0 drifts, 2 guesses, 1 made-up change', dashboard({ guarded: 5, guesses: 2, inventing: 1 }), null,
      [`It caught **2 guesses** about things that don't exist, stopped **1 made-up change**${MISTAKES}`]],
    ['all three parts', dashboard({ drifts: 1, guesses: 1, inventing: 3 }), null,
      [`It pulled the AI back on task **1 time**, caught **1 guess** about things that don't exist, stopped **3 made-up changes**${MISTAKES}`]],
    ['a guarded count of 1 alone', dashboard({ guarded: 1 }), null,
      ['It stepped in **1 time** to stop, question, or flag a risky AI action.']],
    ['memory packets, large counts in words', dashboard({ packets: 2500000 }), null,
      ['It now remembers **2.5 million things** about how your projects work, so each new AI conversation starts informed instead of re-reading your files from scratch.']],
  ];
  for (const [name, reply, insights, expected] of cases) {
    test(name, () => assert.deepEqual(texts(overviewSentences(reply, insights)), expected));
  }
});

describe('insights sentences', () => {
  const insights = (totals = {}, packets = 0) => ({ totals, contextImpact: { packetCount: packets } });
  const cases = [
    ['nothing, all projects', insights(), 30, '',
      ['No AI activity has been recorded in the last 30 days. This page fills in automatically once an AI assistant does work.']],
    ['nothing, a chosen project', insights(), 7, 'Harbour',
      ['No AI activity has been recorded for **Harbour** in the last 7 days. This page fills in automatically once an AI assistant does work.']],
    ['stepped in, across projects, one blocked count only', insights({ totalUsageSaved: 1, usageSavedSources: { enforcedBlockedCount: 1 } }), 30, '',
      ['In the last 30 days, Tarnwick stepped in on **1 risky AI action** across your projects.']],
    ['stepped in with both blocked counts, in a project', insights({ totalUsageSaved: 5, usageSavedSources: { enforcedBlockedCount: 3, observedBlockedCount: 2 } }), 90, 'Harbour',
      ['In the last 90 days, Tarnwick stepped in on **5 risky AI actions** in **Harbour** — **3** stopped outright and **2** flagged for a person to review.']],
    ['sessions and the notebook, all projects', insights({ workSessionCount: 2 }, 1), 30, '',
      ['It helped in **2 AI work sessions**, handing each one the project knowledge it needed instead of letting the AI re-read everything.',
        'Its notebook now holds **1 thing worth remembering**.']],
    ['the notebook of a chosen project', insights({}, 4), 30, 'Harbour', ['Its notebook for this project now holds **4 things worth remembering**.']],
  ];
  for (const [name, reply, range, project, expected] of cases) {
    test(name, () => assert.deepEqual(texts(insightsSentences(reply, range, project)), expected));
  }

  test('a chosen name is one piece, never parsed', () => {
    const name = '<img src=x> **bold**';
    const [sentence] = insightsSentences(insights(), 30, name);
    assert.deepEqual(sentence.filter((piece) => piece.bold), [{ text: name, bold: true }]);
  });
});

describe('language packs of the wizard', () => {
  test('the built-in list without a catalogue; the two always-included packs never offered', () => {
    const offered = offeredPacks(null);
    assert.equal(offered.length, 16);
    assert.deepEqual(offered[0], { id: 'javascript-typescript', name: 'JavaScript and TypeScript', line: 'Websites and web apps' });
    assert.deepEqual(offered.map((pack) => pack.id), BUILT_IN_PACKS.map((pack) => pack.id));
  });

  test('catalogue items replace built-ins by packId, else id; new ones are appended', () => {
    const offered = offeredPacks([
      { id: 'python', name: 'python', description: 'Python sources' },
      { id: 'x', packId: 'go', name: 'Go (catalogue)' },
      { id: 'corvane', name: 'corvane', description: 'Corvane manifests' },
      { id: 'lua', name: '' },
      { id: 'c-cpp', name: ' C and C++ (catalogue) ' },
      { id: 'generic-text', name: 'generic-text' },
      { id: 'markdown', name: 'markdown' },
      { name: 'no id' },
    ]);
    assert.equal(offered.length, 18);
    assert.equal(offered.find((pack) => pack.id === 'c-cpp').name, 'C and C++ (catalogue)');
    // A catalogue name that is only the id keeps the built-in name.
    assert.deepEqual(offered.find((pack) => pack.id === 'python'), { id: 'python', name: 'Python', line: 'Data tools, scripts, and automation' });
    assert.deepEqual(offered.find((pack) => pack.id === 'go'), { id: 'go', name: 'Go (catalogue)', line: 'Servers and cloud tools' });
    assert.deepEqual(offered.slice(-2), [
      { id: 'corvane', name: 'corvane', line: 'Corvane manifests' },
      { id: 'lua', name: 'lua', line: 'Project defaults for this language.' },
    ]);
    assert.ok(!offered.some((pack) => ALWAYS_INCLUDED_PACKS.includes(pack.id)));
  });

  test('languagePacks: the two first, then the chosen in order, trimmed, no empties or repeats', () => {
    assert.deepEqual(languagePacksToSend([]), ['generic-text', 'markdown']);
    assert.deepEqual(languagePacksToSend([' rust ', 'python', '', 'rust', 'markdown', '  ']), ['generic-text', 'markdown', 'rust', 'python']);
  });
});

test('the project search holds name, description or status; an empty term shows all', () => {
  const projects = [
    { id: 'a', name: 'Harbour', description: 'Cargo tracking', status: 'active' },
    { id: 'b', name: 'Lighthouse', description: null, status: 'paused' },
  ];
  const ids = (term) => filterProjects(projects, term).map((project) => project.id);
  assert.deepEqual([ids(''), ids('  '), ids(' CARGO '), ids('light'), ids('PAUSED'), ids('active'), ids('zzz')],
    [['a', 'b'], ['a', 'b'], ['a'], ['b'], ['b'], ['a'], []]);
});

test('settings tabs: "LAN access" only with remote access; unknown or hidden values show "server"', () => {
  assert.deepEqual(visibleTabs(false).map((tab) => tab.label), ['Server', 'Profile', 'Users', 'Projects']);
  assert.deepEqual(visibleTabs(true).map((tab) => tab.label), ['Server', 'Profile', 'Users', 'LAN access', 'Projects']);
  assert.deepEqual(['profile', 'keys', 'nope', null].map((value) => currentTab(value, false)), ['profile', 'server', 'server', 'server']);
  assert.equal(currentTab('keys', true), 'keys');
});

describe('team page', () => {
  const team = { id: 't1', name: ' Platform ', status: 'paused', members: [{ userId: 'u1' }, { userId: 'u2' }, { userId: 'u1' }, { role: 'x' }] };

  test('the teamUpdate body: the trimmed name, else the stored one, else the id; status unchanged; every member a developer', () => {
    assert.deepEqual(memberIdsOf(team), ['u1', 'u2']);
    // Ids given as strings (as "teamCreate" keeps them) beside member objects.
    assert.deepEqual(memberIdsOf({ members: ['u3', { userId: 'u1' }, ' u3 ', '', 7, null] }), ['u3', 'u1']);
    assert.deepEqual(teamUpdateBody(team, { name: '  Core  ', description: 'd' }, ['u2', 'u3']), {
      id: 't1',
      data: {
        id: 't1',
        name: 'Core',
        description: 'd',
        status: 'paused',
        users: [{ userId: 'u2', role: 'developer', status: 'active' }, { userId: 'u3', role: 'developer', status: 'active' }],
      },
    });
    assert.equal(teamUpdateBody(team, { name: '  ' }, []).data.name, ' Platform ');
    assert.equal(teamUpdateBody({ id: 't2' }, { name: '' }, []).data.name, 't2');
  });

  test('deletion needs the exact name, surrounding spaces ignored', () => {
    assert.deepEqual(['Platform', '  Platform  ', 'platform', 'Platfor', ''].map((text) => confirmsTeamName(text, team)),
      [true, true, false, false, false]);
    assert.equal(confirmsTeamName('', { id: 't3' }), false, 'an unnamed team is confirmed by its id, never by nothing');
    assert.equal(confirmsTeamName('t3', { id: 't3' }), true);
  });
});
