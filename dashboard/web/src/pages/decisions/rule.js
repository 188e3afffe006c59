// A guardrail rule as the editor holds it: read back from a stored record,
// changed by the editor's operations, and turned into the body it saves.
// Every function returns a new editor state and leaves its input alone.
import { snakeCaseName } from '../../api/normalise.js';
import { splitEntries } from '../../shared/text.js';
import {
  ANY_ACTION_FACT, DEFAULT_FILE_LIST, FILE_PATH_FACT, PATH_ROLE_FACT, factLabel, factOf, packForScope, packPatterns,
  startingPointOf, startingPoints,
} from '../../shared/ruleCatalogue.js';

export const CUSTOM = 'custom';
export const RESTORE_PREFIX = 'tarnwick-dashboard:';
export const SAVED_PRIORITY = 100;

// ---- ids ------------------------------------------------------------------

function randomHex(length) {
  let out = '';
  while (out.length < length) out += Math.floor(Math.random() * 0x100000000).toString(16);
  return out.slice(0, length);
}

// 32 hex characters: a random UUID without dashes, or else the time and a
// random number in hex, padded with "0" and cut to 32.
export function newCheckId(crypto = globalThis.crypto) {
  if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID().replace(/-/g, '');
  return `${Date.now().toString(16)}${randomHex(16)}`.padEnd(32, '0').slice(0, 32);
}

// ---- reading a stored rule ------------------------------------------------

function present(value) {
  return value !== undefined && value !== null && value !== '';
}

// A member by its camelCase name, else its snake_case one.
function member(object, name) {
  if (!object || typeof object !== 'object') return undefined;
  if (present(object[name])) return object[name];
  const snake = snakeCaseName(name);
  return present(object[snake]) ? object[snake] : undefined;
}

// A member that may be stored as JSON text.
function structured(value) {
  if (typeof value !== 'string') return value;
  const text = value.trim();
  if (!text.startsWith('{') && !text.startsWith('[')) return value;
  try {
    return JSON.parse(text);
  } catch {
    return value;
  }
}

function text(value) {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : String(value);
}

function flag(value, fallback) {
  if (value === true || value === false) return value;
  if (typeof value === 'string') {
    const lower = value.trim().toLowerCase();
    if (lower === 'true' || lower === '1') return true;
    if (lower === 'false' || lower === '0') return false;
  }
  if (value === 1) return true;
  if (value === 0) return false;
  return fallback;
}

// A branch: where it goes (`next` when it continues) or how it ends.
// `explicitAction` tells whether the record named an action itself.
function readBranch(raw, defaultAction) {
  const branch = structured(raw);
  const object = branch && typeof branch === 'object' && !Array.isArray(branch) ? branch : {};
  const stop = flag(member(object, 'stop'), true);
  const next = text(member(object, 'nextConditionId')).trim();
  const storedAction = text(member(object, 'action')).trim();
  const continues = !stop && next !== '';
  return {
    continues,
    next: continues ? next : '',
    action: continues ? '' : storedAction || defaultAction,
    explicitAction: storedAction !== '',
    message: text(member(object, 'message')),
    responseId: text(member(object, 'responseId')),
    receiptRuleId: text(member(object, 'receiptRuleId')),
  };
}

function readCondition(raw) {
  const object = raw && typeof raw === 'object' ? raw : {};
  return {
    id: text(member(object, 'id')).trim(),
    name: text(member(object, 'name')),
    fact: text(member(object, 'fact')).trim(),
    operator: text(member(object, 'operator')).trim() || 'equals',
    value: structured(object.value),
    pass: readBranch(member(object, 'pass'), 'allow'),
    fail: readBranch(member(object, 'fail'), 'allow'),
  };
}

// A stored rule (a "decisions" record, already through the key normaliser
// or not) with every member in one form and the defaults filled in.
export function readRule(record) {
  const source = record && typeof record === 'object' ? record : {};
  const conditionsValue = structured(member(source, 'conditions'));
  const conditions = (Array.isArray(conditionsValue) ? conditionsValue : [])
    .filter((condition) => condition && typeof condition === 'object')
    .map(readCondition);
  const scopeValue = structured(member(source, 'scope'));
  const action = text(member(source, 'action')).trim() || 'ask';
  const root = text(member(source, 'rootConditionId')).trim();
  return {
    id: text(member(source, 'id')),
    name: text(member(source, 'name')),
    description: text(member(source, 'description')),
    status: text(member(source, 'status')).trim() || 'active',
    priority: present(member(source, 'priority')) ? member(source, 'priority') : '100',
    scopeMode: text(member(source, 'scopeMode')).trim() || 'global',
    trigger: text(member(source, 'trigger')).trim() || 'modify_file',
    action,
    strictness: text(member(source, 'strictness')).trim() || 'normal',
    message: text(member(source, 'message')),
    restoreStrategy: text(member(source, 'restoreStrategy')),
    scope: Array.isArray(scopeValue) ? scopeValue.map(text) : [],
    conditions,
    defaultPass: readBranch(member(source, 'defaultPass'), action),
    defaultFail: readBranch(member(source, 'defaultFail'), 'allow'),
    rootConditionId: root || (conditions[0] ? conditions[0].id : ''),
    updatedAt: member(source, 'updatedAt'),
  };
}

// ---- values ---------------------------------------------------------------

// A check's value as the editor shows it.
export function valueText(value) {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) return value.map(text).join(', ');
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// A check's value as it is stored: "true"/"false" under "equals" as a
// boolean, a list under "in", true for an empty value of a fact that
// defaults to true, else the text.
export function typedValue(fact, operator, value) {
  const raw = String(value ?? '').trim();
  if (operator === 'equals' && /^(?:true|false)$/i.test(raw)) return raw.toLowerCase() === 'true';
  if (operator === 'in') return splitEntries(raw);
  const known = factOf(fact);
  if (raw === '' && known && known.defaultValue === true) return true;
  return raw;
}

// ---- the editor state -----------------------------------------------------

export function endBranch(action, message = '', responseId = '', receiptRuleId = '') {
  return { continues: false, next: '', action, message, responseId, receiptRuleId };
}

export function nextBranch(next) {
  return { continues: true, next, action: '', message: '', responseId: '', receiptRuleId: '' };
}

function check(fact, operator, value, pass, fail, id = newCheckId()) {
  return { id, fact, operator, value, pass, fail };
}

const emptyEditor = Object.freeze({
  startingPoint: CUSTOM,
  name: '',
  description: '',
  trigger: 'any_action',
  action: 'ask',
  otherwise: 'allow',
  message: '',
  responseId: '',
  scopeMode: 'global',
  pack: '',
  checks: [],
  rootId: '',
});

// A new rule: the first starting point loaded.
export function newEditor() {
  return chooseStartingPoint(emptyEditor, startingPoints[0].id);
}

// The editor filled from a stored rule.
export function editorFromRule(record) {
  const rule = readRule(record);
  const first = rule.conditions[0];
  const firstPass = first ? first.pass : null;
  const firstFail = first ? first.fail : null;
  const endsWith = (branch) => (branch && !branch.continues && branch.explicitAction ? branch.action : '');
  const checks = rule.conditions.map((condition) => check(condition.fact, condition.operator, valueText(condition.value),
    { ...condition.pass }, { ...condition.fail }, condition.id || newCheckId()));
  return {
    ...emptyEditor,
    startingPoint: CUSTOM,
    name: rule.name,
    description: rule.description,
    trigger: text(member(record, 'trigger')).trim() || 'any_action',
    action: endsWith(firstPass) || endsWith(rule.defaultPass) || rule.action || 'ask',
    otherwise: endsWith(firstFail) || endsWith(rule.defaultFail) || 'allow',
    message: rule.message || (firstPass ? firstPass.message : ''),
    responseId: (firstPass && firstPass.responseId) || rule.defaultPass.responseId,
    scopeMode: rule.scopeMode === 'language-pack' ? 'language-pack' : 'global',
    pack: packForScope(rule.scope),
    checks,
    rootId: rule.rootConditionId || (checks[0] ? checks[0].id : ''),
  };
}

function edited(state, changes) {
  return { ...state, ...changes, startingPoint: CUSTOM };
}

function mapBranches(checks, change) {
  return checks.map((item) => ({ ...item, pass: change(item.pass, item, 'pass'), fail: change(item.fail, item, 'fail') }));
}

// Loads a starting point: its texts and one check made from its condition,
// which becomes the root.
export function chooseStartingPoint(state, id) {
  const point = startingPointOf(id);
  if (!point) return state;
  const only = check(point.fact, point.operator, point.value, endBranch(point.action, point.message), endBranch('allow', point.message));
  return {
    ...state,
    startingPoint: point.id,
    name: point.name,
    description: point.description,
    trigger: point.trigger,
    action: point.action,
    otherwise: 'allow',
    message: point.message,
    responseId: '',
    checks: [only],
    rootId: only.id,
  };
}

// Changes one of the rule's own fields. Branch messages that repeated the
// rule message follow it.
export function setField(state, name, value) {
  if (name !== 'message') return edited(state, { [name]: value });
  const previous = state.message;
  const checks = mapBranches(state.checks, (branch) => (
    !branch.continues && branch.message === previous ? { ...branch, message: value } : branch));
  return edited(state, { message: value, checks });
}

export function fileCheck(state) {
  return state.checks.find((item) => item.fact === FILE_PATH_FACT) || null;
}

// "specific" when the rule has a "file.path" check.
export function fileMode(state) {
  return fileCheck(state) ? 'specific' : 'all';
}

export function fileList(state) {
  const found = fileCheck(state);
  return found ? found.value : '';
}

function rootOf(state) {
  return state.checks.find((item) => item.id === state.rootId) || state.checks[0] || null;
}

// Sets the file list: the "file.path" check takes it, or a new one is put
// first, continuing to the current root, and becomes the root.
export function setFileList(state, list) {
  const existing = fileCheck(state);
  if (existing) {
    return edited(state, {
      checks: state.checks.map((item) => (item === existing ? { ...item, operator: 'in', value: list } : item)),
    });
  }
  const root = rootOf(state);
  const pass = root ? nextBranch(root.id) : endBranch(state.action, state.message, state.responseId);
  const added = check(FILE_PATH_FACT, 'in', list, pass, endBranch(state.otherwise));
  return edited(state, { checks: [added, ...state.checks], rootId: added.id });
}

function defaultCheck(state) {
  return check(ANY_ACTION_FACT, 'equals', 'true', endBranch(state.action, state.message, state.responseId), endBranch(state.otherwise));
}

// "Specific files or folders" or "All files and folders".
export function setFileMode(state, mode) {
  if (mode === 'specific') {
    const current = fileList(state);
    return setFileList(state, current.trim() ? current : DEFAULT_FILE_LIST);
  }
  const removed = fileCheck(state);
  if (!removed) return edited(state, {});
  let rest = state.checks.filter((item) => item !== removed);
  const onward = removed.pass.continues && rest.some((item) => item.id === removed.pass.next)
    ? removed.pass.next
    : (rest[0] ? rest[0].id : '');
  rest = mapBranches(rest, (branch) => {
    if (!branch.continues || branch.next !== removed.id) return branch;
    return onward ? nextBranch(onward) : endBranch(state.otherwise);
  });
  let rootId = state.rootId === removed.id ? onward : state.rootId;
  if (rest.length === 0) {
    const replacement = defaultCheck(state);
    rest = [replacement];
    rootId = replacement.id;
  }
  return edited(state, { checks: rest, rootId });
}

// Appends a "tool.pathRole" check; the previous last check's "no" goes on to it.
export function addCheck(state) {
  const known = factOf(PATH_ROLE_FACT);
  const added = check(PATH_ROLE_FACT, 'in', known.defaultValue, endBranch('ask'), endBranch('allow'));
  const checks = state.checks.map((item, index) => (
    index === state.checks.length - 1 ? { ...item, fail: nextBranch(added.id) } : item));
  return edited(state, { checks: [...checks, added], rootId: state.rootId || added.id });
}

// Removes a check. Branches that went on to it go on to the check after it,
// or end with the "otherwise" action when it was the last; a removed root
// hands over to the first check.
export function removeCheck(state, id) {
  const index = state.checks.findIndex((item) => item.id === id);
  if (index < 0 || state.checks.length < 2) return state;
  const after = state.checks[index + 1] || null;
  const rest = mapBranches(state.checks.filter((item) => item.id !== id), (branch) => {
    if (!branch.continues || branch.next !== id) return branch;
    return after ? nextBranch(after.id) : endBranch(state.otherwise);
  });
  return edited(state, { checks: rest, rootId: state.rootId === id || !state.rootId ? rest[0].id : state.rootId });
}

function updateCheck(state, id, change) {
  return edited(state, { checks: state.checks.map((item) => (item.id === id ? change(item) : item)) });
}

// A new fact resets the operator and the value to the fact's defaults.
export function setCheckFact(state, id, fact) {
  const known = factOf(fact);
  return updateCheck(state, id, (item) => ({
    ...item,
    fact,
    operator: known ? known.operator : 'equals',
    value: known ? valueText(known.defaultValue) : '',
  }));
}

export function setCheckValue(state, id, value) {
  return updateCheck(state, id, (item) => ({ ...item, value }));
}

// A branch set to continue (`target` "continue") or to an action.
export function setBranch(state, id, side, target) {
  return updateCheck(state, id, (item) => {
    const branch = item[side];
    if (target === 'continue') {
      const others = state.checks.filter((other) => other.id !== id);
      const keep = branch.next && state.checks.some((other) => other.id === branch.next);
      return { ...item, [side]: nextBranch(keep ? branch.next : (others[0] ? others[0].id : '')) };
    }
    const action = target || (side === 'pass' ? state.action : state.otherwise);
    return { ...item, [side]: endBranch(action, branch.message, branch.responseId, branch.receiptRuleId) };
  });
}

export function setBranchNext(state, id, side, next) {
  return updateCheck(state, id, (item) => ({ ...item, [side]: nextBranch(next) }));
}

export function setBranchResponse(state, id, side, responseId) {
  return updateCheck(state, id, (item) => ({ ...item, [side]: { ...item[side], responseId } }));
}

// "When nothing matches" on the last check: its "no" and the rule's
// "otherwise" action.
export function setOtherwise(state, action) {
  const last = state.checks[state.checks.length - 1];
  const next = last ? setBranch(state, last.id, 'fail', action) : state;
  return { ...next, otherwise: action };
}

// ---- the saved body -------------------------------------------------------

function branchBody(branch, side, state, message) {
  if (branch.continues) {
    return { action: '', message: '', nextConditionId: branch.next, receiptRuleId: '', responseId: '', stop: false };
  }
  return {
    action: branch.action || 'allow',
    message: String(branch.message ?? '').trim() || message,
    nextConditionId: '',
    receiptRuleId: branch.receiptRuleId || '',
    responseId: branch.responseId || (side === 'pass' ? state.responseId || '' : ''),
    stop: true,
  };
}

// The rule's action: the first check's when it ends there, else the chosen one.
export function ruleAction(state) {
  const first = state.checks[0];
  return first && !first.pass.continues && first.pass.action ? first.pass.action : state.action;
}

// The body of "adminDecisionCreate" (with `projectId`) or
// "adminDecisionUpdate" (with `id`), members in their fixed order.
export function ruleBody(state, { projectId, id } = {}) {
  const message = state.message.trim();
  const action = ruleAction(state);
  const conditions = state.checks.map((item) => ({
    id: item.id,
    name: factLabel(item.fact),
    fact: item.fact,
    operator: item.operator,
    value: typedValue(item.fact, item.operator, item.value),
    pass: branchBody(item.pass, 'pass', state, message),
    fail: branchBody(item.fail, 'fail', state, message),
  }));
  const pack = state.scopeMode === 'language-pack' ? state.pack : '';
  const body = {
    action,
    conditions,
    defaultFail: { action: state.otherwise, message, nextConditionId: '', receiptRuleId: '', responseId: '', stop: true },
    defaultPass: { action, message, nextConditionId: '', receiptRuleId: '', responseId: state.responseId || '', stop: true },
    description: state.description.trim(),
    message,
    name: state.name.trim(),
    priority: SAVED_PRIORITY,
    receiptRuleId: '',
    restoreStrategy: state.startingPoint === CUSTOM ? '' : `${RESTORE_PREFIX}${state.startingPoint}`,
    rootConditionId: state.rootId || (state.checks[0] ? state.checks[0].id : ''),
    scope: pack ? [...(packPatterns[pack] || [])] : [],
    scopeMode: state.scopeMode,
    status: 'active',
    strictness: 'normal',
    taskId: '',
    trigger: state.trigger,
  };
  if (id) body.id = id;
  else if (projectId) body.projectId = projectId;
  return body;
}
