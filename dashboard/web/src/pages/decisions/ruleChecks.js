// What the editor refuses before it sends anything: the path check of the
// file list, the tree check, and the order of the refusals of "Next" and
// "Save Rule".
import { splitEntries } from '../../shared/text.js';
import { fileList, fileMode } from './rule.js';

export const messages = Object.freeze({
  nameRequired: 'Rule name is required.',
  nameBeforeNext: 'Give this rule a name before continuing.',
  fileListRequired: 'Enter at least one file or folder.',
  relativePaths: 'Files and folders must be relative to the root of the project.',
  packRequired: 'Choose a language pack.',
  noChecks: 'Add at least one check.',
  noRoot: 'Choose where the decision tree starts.',
  missingNext: 'Choose the next check for every branch that continues.',
  selfReference: 'A branch cannot continue to the same check.',
  loop: 'The decision tree has a loop. Choose a later check or final action instead.',
  saveFailed: 'Could not save rule.',
});

// A slash or backslash, a tilde and a slash or backslash, a drive letter, or
// a URL scheme at the start of an entry.
const NOT_RELATIVE = /^(?:[/\\]|~[/\\]|[A-Za-z]:|[A-Za-z][A-Za-z0-9+.-]*:\/\/)/;

// The path check's message for a file list, or "" when every entry is
// relative to the project root.
export function pathCheck(list) {
  return splitEntries(list).some((entry) => NOT_RELATIVE.test(entry)) ? messages.relativePaths : '';
}

// The tree check over the editor's checks, or "" when the tree is whole.
export function treeCheck(checks, rootId) {
  if (!Array.isArray(checks) || checks.length === 0) return messages.noChecks;
  const byId = new Map(checks.map((item) => [item.id, item]));
  const root = rootId || checks[0].id;
  if (!byId.has(root)) return messages.noRoot;
  const branches = checks.flatMap((item) => [[item, item.pass], [item, item.fail]]).filter(([, branch]) => branch && branch.continues);
  if (branches.some(([, branch]) => !byId.has(branch.next))) return messages.missingNext;
  if (branches.some(([item, branch]) => branch.next === item.id)) return messages.selfReference;
  const visiting = new Set();
  const done = new Set();
  const hasLoop = (id) => {
    if (done.has(id)) return false;
    if (visiting.has(id)) return true;
    visiting.add(id);
    const item = byId.get(id);
    for (const branch of [item.pass, item.fail]) {
      if (branch && branch.continues && hasLoop(branch.next)) return true;
    }
    visiting.delete(id);
    done.add(id);
    return false;
  };
  return hasLoop(root) ? messages.loop : '';
}

function fileListRefusal(state) {
  if (fileMode(state) !== 'specific') return '';
  const list = fileList(state);
  if (!list.trim() || !/[^,\s]/.test(list)) return messages.fileListRequired;
  return pathCheck(list);
}

// Why "Next" on the name-and-trigger step may not go on, or "".
export function nextRefusal(state) {
  if (!state.name.trim()) return messages.nameBeforeNext;
  return fileListRefusal(state);
}

// Why the rule may not be saved, or "": the first of the refusals in order.
export function saveRefusal(state) {
  if (!state.name.trim()) return messages.nameRequired;
  const files = fileListRefusal(state);
  if (files) return files;
  if (state.scopeMode === 'language-pack' && !state.pack) return messages.packRequired;
  return treeCheck(state.checks, state.rootId);
}
