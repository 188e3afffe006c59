import assert from 'node:assert/strict';
import { test } from 'node:test';
import { latestRunCounter } from '../src/shared/latestRun.js';
import { listQuery } from '../src/shared/paging.js';

test('only the newest run is current, and none once the view is gone', () => {
  const runs = latestRunCounter();
  const first = runs.start();
  const second = runs.start();
  assert.deepEqual([first(), second()], [false, true], 'a slow first reply never overwrites the second');
  runs.cancel();
  assert.equal(second(), false, 'a reply after unmount is dropped');
  assert.equal(runs.start()(), true);
});

test('the list query leaves out an empty search and a missing project', () => {
  assert.deepEqual(listQuery({ projectId: 'p1', page: 2, search: '  deploy ' }), { projectId: 'p1', page: 2, pageSize: 25, search: 'deploy' });
  assert.deepEqual(listQuery({ projectId: '', search: '   ' }), { page: 1, pageSize: 25 });
  assert.deepEqual(listQuery({ projectId: 'p', pathways: true }), { pathways: true, page: 1, pageSize: 25, projectId: 'p' });
});
