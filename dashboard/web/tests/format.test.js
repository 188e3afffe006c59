import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { compactCount, formatCount, largeCount, outcomeLabel, outcomeTone, relativeTime, timeValue } from '../src/shared/format.js';
import { countFooter, pagingFooter } from '../src/shared/paging.js';
import { projectIdFromPath, projectNameIn } from '../src/shared/paths.js';
import { desktopTitle, initialsOf, isLinkActive, searchProjects, workspaceTitle } from '../src/shell/navigation.js';

const now = Date.UTC(2026, 5, 15, 12, 0, 0);

describe('relative time', () => {
  const cases = [
    ['empty', '', ''],
    ['zero text', '0', ''],
    ['seconds', now / 1000 - 30, 'just now'],
    ['seconds as text', String(now / 1000 - 120), '2m ago'],
    ['milliseconds', now - 59 * 60 * 1000, '59m ago'],
    ['an hour', now - 60 * 60 * 1000, '1h ago'],
    ['a day', now - 24 * 60 * 60 * 1000, '1d ago'],
    ['29 days', now - 29 * 24 * 60 * 60 * 1000, '29d ago'],
    ['30 days: the local date', now - 30 * 24 * 60 * 60 * 1000, new Date(now - 30 * 24 * 60 * 60 * 1000).toLocaleDateString()],
    ['a date with a space is UTC', '2026-06-15 11:00:00', '1h ago'],
    ['an ISO date', '2026-06-15T11:30:00.000Z', '30m ago'],
    ['unreadable text as it is', 'yesterday-ish', 'yesterday-ish'],
  ];
  for (const [name, value, expected] of cases) {
    test(name, () => assert.equal(relativeTime(value, now), expected));
  }

  test('seconds against milliseconds around 10^12', () => {
    assert.equal(timeValue(1e12), 1e15, '10^12 itself is seconds');
    assert.equal(timeValue(1e12 + 1), 1e12 + 1, 'above it, milliseconds');
    assert.equal(timeValue(-1e12 - 1), -1e12 - 1);
    assert.equal(timeValue(1_700_000_000), 1_700_000_000_000);
  });
});

describe('counts', () => {
  test('grouped counts', () => {
    assert.equal(formatCount(1234.6), (1235).toLocaleString());
    assert.equal(formatCount('1234567'), (1234567).toLocaleString());
    for (const value of [null, undefined, 'abc', {}, NaN]) assert.equal(formatCount(value), '0');
  });

  test('compact counts at each boundary', () => {
    const cases = [[-5, '0'], [0, '0'], [999, '999'], [999.6, '1000'], [1000, '1k'], [1050, '1.1k'], [999_949, '999.9k'],
      [999_950, '1M'], [1_000_000, '1M'], [2_450_000, '2.5M'], ['12000', '12k'], ['x', '0']];
    for (const [value, expected] of cases) assert.equal(compactCount(value), expected, String(value));
  });

  test('large counts in sentences', () => {
    assert.equal(largeCount(999_999), (999_999).toLocaleString());
    assert.equal(largeCount(1_000_000), '1.0 million');
    assert.equal(largeCount(2_340_000_000), '2.3 billion');
  });
});

describe('outcomes', () => {
  test('tones', () => {
    const cases = [['hook-deny', 'deny'], ['BLOCKED', 'deny'], ['ask-first', 'ask'], ['warn', 'warn'], ['restore', 'restore'],
      ['archive', 'restore'], ['load-context', 'context'], ['allow', 'allow'], ['log', 'allow'], ['receipt', 'receipt'], ['', 'receipt']];
    for (const [text, tone] of cases) assert.equal(outcomeTone(text), tone, text);
  });

  test('labels', () => {
    const cases = [['hook-observed-deny', 'Flagged (observe mode)'], ['hook-deny', 'Blocked'], ['block', 'Blocked'], ['hook-ask', 'Asked first'],
      ['allow', 'Allowed'], ['hook-warn', 'Warned'], ['log', 'Logged'], ['notify', 'Notified'], ['email', 'Emailed'],
      ['load_context-first', 'Load context first'], ['', 'Other'], [null, 'Other']];
    for (const [text, label] of cases) assert.equal(outcomeLabel(text), label, String(text));
  });
});

describe('table footer', () => {
  test('total 0', () => {
    const footer = pagingFooter({ page: 1, pageSize: 25, total: 0, rowCount: 0 });
    assert.equal(footer.text, '0-0 of 0 records · Page 1 of 1');
    assert.deepEqual([footer.hasPrevious, footer.hasNext], [false, false]);
  });

  test('a short last page', () => {
    const footer = pagingFooter({ page: 3, pageSize: 25, total: 60, totalPages: 3, rowCount: 10, label: 'receipts' });
    assert.equal(footer.text, '51-60 of 60 receipts · Page 3 of 3');
    assert.deepEqual([footer.hasPrevious, footer.hasNext], [true, false]);
  });

  test('a full page without totalPages', () => {
    const footer = pagingFooter({ page: 2, pageSize: 25, total: 50, rowCount: 25 });
    assert.equal(footer.text, '26-50 of 50 records · Page 2 of 2');
    assert.equal(footer.hasNext, true, 'a full page may have a next one');
    assert.equal(pagingFooter({ page: 1, pageSize: 25, total: 50, totalPages: 2, rowCount: 25 }).hasNext, true);
    assert.equal(countFooter(3), '3 records');
  });
});

describe('shell navigation', () => {
  test('initials', () => {
    const cases = [['ada.lovelace@example.com', 'AL'], ['grace_hopper@x', 'GH'], ['alan-m-turing@x', 'AM'], ['owner@x', 'OW'],
      ['x@y', 'X'], ['.a@x', 'A'], ['', 'TW'], [undefined, 'TW'], ['@example.com', 'TW']];
    for (const [email, initials] of cases) assert.equal(initialsOf(email), initials, String(email));
  });

  test('project paths, titles and active links', () => {
    assert.equal(projectIdFromPath('/dashboard/projects/abc/receipts'), 'abc');
    assert.equal(projectIdFromPath('/dashboard/projects/new'), '');
    assert.equal(projectIdFromPath('/dashboard/projects'), '');
    assert.equal(desktopTitle('/dashboard/projects/abc', 'Alpha'), 'Alpha');
    assert.equal(desktopTitle('/dashboard/teams/t1'), 'Teams');
    assert.equal(desktopTitle('/dashboard/settings/keys/new'), 'Settings');
    assert.equal(workspaceTitle('/dashboard/neural-network'), 'Neural Network');
    assert.equal(workspaceTitle('/dashboard/unknown'), 'Overview');
    assert.equal(isLinkActive('/dashboard/', '/dashboard', true), true);
    assert.equal(isLinkActive('/dashboard/insights', '/dashboard', true), false);
    assert.equal(isLinkActive('/dashboard/projectsx', '/dashboard/projects'), false);
  });

  test('header search and project names', () => {
    const projects = Array.from({ length: 8 }, (_, i) => ({ id: `p${i}`, name: `Search target ${i}`, description: '' }));
    projects.push({ id: 'q', name: 'Other', description: 'has a TARGET inside' }, null);
    assert.deepEqual(searchProjects(projects, '  TARGET ').map((p) => p.id), ['p0', 'p1', 'p2', 'p3', 'p4', 'p5']);
    assert.deepEqual(searchProjects(projects, '   '), []);
    assert.equal(projectNameIn({ projects }, 'p3'), 'Search target 3');
    assert.equal(projectNameIn({ projects: [{ projectId: 'z', name: 'Zed' }] }, 'z'), 'Zed');
    assert.equal(projectNameIn(null, 'missing'), 'missing');
    assert.equal(projectNameIn({ projects }, ''), '');
  });
});
