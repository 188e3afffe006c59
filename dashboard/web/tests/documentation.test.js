import assert from 'node:assert/strict';
import { test } from 'node:test';
import { commandSegments } from '../src/pages/workspace/documentation.js';

const commandsOf = (text) => commandSegments(text).filter((segment) => segment.command).map((segment) => segment.text);

test('commands in the prose are found whole, longest first, and the text survives', () => {
  const text = 'Use tarnwick context refresh, tarnwick context get, tarnwick sync and tarnwick status. Hosts launch tarnwick mcp.';
  assert.deepEqual(commandsOf(text), ['tarnwick context refresh', 'tarnwick context get', 'tarnwick sync', 'tarnwick status', 'tarnwick mcp']);
  assert.equal(commandSegments(text).map((segment) => segment.text).join(''), text);
  const cases = [
    ['Run tarnwick-server start to start it.', ['tarnwick-server start']],
    ['Run Tarnwick: Init in each project.', ['Tarnwick: Init']],
    ['Use Tarnwick: Configure Local or LAN Server to open it.', ['Tarnwick: Configure Local or LAN Server']],
    ['tarnwick service stop stops the watcher.', ['tarnwick service stop']],
    // A longer word is not the command.
    ['tarnwick initialise tarnwick-server starts', []],
    ['', []],
  ];
  for (const [prose, commands] of cases) assert.deepEqual(commandsOf(prose), commands, prose);
});
