// A rule told in words and drawn as a tree: the rule list's columns, the
// editor's live preview, and the decision view's tree and plain-terms chain.
import { cut } from '../../shared/text.js';
import { actionColour, actionLabel, factLabel, triggerLabel } from '../../shared/ruleCatalogue.js';
import { fileList, fileMode } from './rule.js';

export const TREE_DEPTH = 8;
export const CHAIN_LENGTH = 10;
export const VIEW_MESSAGE_LENGTH = 120;
export const CHAIN_MESSAGE_LENGTH = 80;
export const PREVIEW_MESSAGE_LENGTH = 140;

// ---- the rule list --------------------------------------------------------

// "When it applies", from the trigger, else the description.
export function whenItApplies(record) {
  const raw = String((record && (record.trigger || record.description)) || '');
  const lower = raw.toLowerCase();
  if (lower.includes('any_action') || lower.includes('any-action') || lower.includes('all_actions') || lower === 'any') return 'Every AI action';
  if (lower.includes('shell') || lower.includes('command')) return 'Before a command runs';
  if (lower.includes('read')) return 'When the AI reads project material';
  if (lower.includes('search')) return 'When the AI searches the project';
  if (lower.includes('delete')) return 'Before something is removed';
  if (lower.includes('modify') || lower.includes('save') || lower.includes('write')) return 'Before a project change';
  if (lower.includes('pre')) return 'Before an AI action';
  return raw || 'When this rule matches';
}

// "Applies to", from the scope mode.
export function appliesTo(scopeMode) {
  const lower = String(scopeMode ?? '').toLowerCase();
  if (lower.includes('task')) return 'Current task';
  if (lower.includes('language')) return 'Language pack';
  return 'Entire Project';
}

// ---- the editor's preview -------------------------------------------------

function outcomeWords(branch, checks, message) {
  if (branch.continues) {
    const target = checks.find((item) => item.id === branch.next);
    return { text: `Check ${target ? factLabel(target.fact) : ''}`.trim(), message: '' };
  }
  const shown = String(branch.message ?? '').trim() || message;
  return { text: actionLabel(branch.action || 'allow'), action: branch.action || 'allow', message: cut(shown, PREVIEW_MESSAGE_LENGTH) };
}

// What the live preview lists for the editor's state.
export function editorPreview(state) {
  const message = state.message.trim();
  const last = state.checks.length - 1;
  return {
    name: state.name.trim() || 'Untitled rule',
    trigger: triggerLabel(state.trigger),
    files: fileMode(state) === 'specific' ? fileList(state) : 'All files and folders',
    checks: state.checks.map((item, index) => ({
      id: item.id,
      title: `Check ${index + 1}`,
      label: factLabel(item.fact),
      yes: outcomeWords(item.pass, state.checks, message),
      no: outcomeWords(item.fail, state.checks, message),
      noPrefix: index === last ? 'No: ' : 'No \u2192 ',
    })),
  };
}

// ---- the decision view ----------------------------------------------------

function rootId(rule) {
  const ids = rule.conditions.map((item) => item.id);
  return ids.includes(rule.rootConditionId) ? rule.rootConditionId : (ids[0] || '');
}

function outcomeBox(branch) {
  const action = branch.continues ? '' : branch.action;
  return {
    type: 'outcome',
    action,
    label: (action && actionLabel(action)) || 'No action',
    message: cut(branch.message, VIEW_MESSAGE_LENGTH),
    colour: actionColour(action),
  };
}

// The tree drawn from the root of a read rule (see readRule): each check
// with its "yes" and "no" side; a branch goes on to a check only when that
// check is not drawn on its path yet and the tree is less than 8 deep.
export function decisionTree(rule) {
  const byId = new Map(rule.conditions.map((item) => [item.id, item]));
  const draw = (item, path, depth) => {
    const side = (branch) => {
      if (branch.continues && byId.has(branch.next) && !path.has(branch.next) && depth + 1 < TREE_DEPTH) {
        return draw(byId.get(branch.next), new Set([...path, branch.next]), depth + 1);
      }
      return outcomeBox(branch);
    };
    return {
      type: 'check',
      id: item.id,
      label: factLabel(item.fact, item.name || 'Project check'),
      yes: side(item.pass),
      no: side(item.fail),
    };
  };
  const root = byId.get(rootId(rule));
  return root ? draw(root, new Set([root.id]), 0) : null;
}

// The chain in plain terms: from the root along the "no" branches that go
// on to checks not listed yet, at most 10 checks.
export function ruleInWords(rule) {
  const byId = new Map(rule.conditions.map((item) => [item.id, item]));
  const chain = [];
  let current = rootId(rule);
  while (current && byId.has(current) && !chain.includes(current) && chain.length < CHAIN_LENGTH) {
    chain.push(current);
    const fail = byId.get(current).fail;
    current = fail.continues ? fail.next : '';
  }
  const count = chain.length;
  const opening = `When the AI tries to ${triggerLabel(rule.trigger).toLowerCase()}${count === 1 ? ', Tarnwick checks one thing:' : `, Tarnwick runs ${count} checks in order:`}`;
  const steps = chain.map((id, index) => {
    const item = byId.get(id);
    const yesAction = item.pass.continues ? '' : item.pass.action;
    const message = String(item.pass.message ?? '').trim();
    const yes = `${(yesAction ? actionLabel(yesAction) : 'Allow it').toLowerCase()}${message ? ` \u2014 \u201c${cut(message, CHAIN_MESSAGE_LENGTH)}\u201d` : ''}`;
    let no;
    if (item.fail.continues) {
      const listed = chain.indexOf(item.fail.next);
      no = `move to check ${listed >= 0 ? listed + 1 : index + 2}`;
    } else {
      no = actionLabel(item.fail.action || 'allow').toLowerCase();
    }
    return { number: count > 1 ? index + 1 : null, label: factLabel(item.fact, item.name || 'Project check'), yes, no };
  });
  return { opening, steps };
}
