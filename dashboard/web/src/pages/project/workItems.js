// Saved responses and tasks: the stored values mapped onto the editors'
// choices, the bodies the editors send, and the words of their lists.
import { isTrue } from '../../api/normalise.js';

function text(value) {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : String(value);
}

function firstText(record, names) {
  for (const name of names) {
    const value = text(record[name]).trim();
    if (value) return value;
  }
  return '';
}

// ---- responses ------------------------------------------------------------

export const responseMessages = Object.freeze({
  nameRequired: 'Give this response a short name.',
  messageRequired: 'Add at least one message.',
  saveFailed: 'Could not save response.',
  loadFailed: 'Could not load response.',
});

export const emptyResponse = Object.freeze({
  key: '', audience: 'both', isGlobal: false, status: 'active', developerResponse: '', aiPromptResponse: '',
});

// A stored response as the editor's fields.
export function responseFromRecord(record) {
  const source = record && typeof record === 'object' ? record : {};
  const audience = text(source.audience).trim().toLowerCase();
  return {
    key: text(source.key),
    audience: audience === 'developer' || audience === 'agent' ? audience : 'both',
    isGlobal: isTrue(source.isGlobal),
    status: text(source.status).trim().toLowerCase() === 'paused' ? 'paused' : 'active',
    developerResponse: text(source.developerResponse),
    aiPromptResponse: text(source.aiPromptResponse),
  };
}

export const showsDeveloper = (form) => form.audience !== 'agent';
export const showsAgent = (form) => form.audience !== 'developer';

// Why the response may not be saved, or "".
export function responseRefusal(form) {
  if (!form.key.trim()) return responseMessages.nameRequired;
  const developer = showsDeveloper(form) ? form.developerResponse.trim() : '';
  const agent = showsAgent(form) ? form.aiPromptResponse.trim() : '';
  return developer || agent ? '' : responseMessages.messageRequired;
}

export function responseBody(form) {
  return {
    key: form.key.trim(),
    status: form.status === 'paused' ? 'paused' : 'active',
    audience: form.audience,
    developerResponse: showsDeveloper(form) ? form.developerResponse.trim() : '',
    aiPromptResponse: showsAgent(form) ? form.aiPromptResponse.trim() : '',
    isGlobal: form.isGlobal === true,
  };
}

const shownTo = { developer: 'the developer only', agent: 'the AI agent only', both: 'the developer and the AI agent' };

export function responsePreview(form) {
  return {
    name: form.key.trim() || 'Untitled response',
    shownTo: shownTo[form.audience] || shownTo.both,
    where: form.isGlobal ? 'Any project in this account' : 'This project only',
    status: form.status === 'paused' ? 'Paused' : 'On',
    developer: showsDeveloper(form) ? form.developerResponse.trim() || 'No message written yet.' : null,
    agent: showsAgent(form) ? form.aiPromptResponse.trim() || 'No guidance written yet.' : null,
  };
}

// The list's "For" column.
export function audienceColumn(audience) {
  const raw = text(audience).trim();
  const known = { developer: 'Developer', agent: 'AI agent', both: 'Developer and AI agent' }[raw.toLowerCase()];
  if (known) return known;
  return raw || 'Developer and AI agent';
}

export function scopeColumn(isGlobal) {
  return isTrue(isGlobal) ? 'Account-wide' : 'Project';
}

// ---- tasks ----------------------------------------------------------------

export const taskMessages = Object.freeze({
  nameRequired: 'Give this task a short name.',
  saveFailed: 'Could not save task.',
  loadFailed: 'Could not load task.',
});

export const taskChoices = Object.freeze({
  phase: [['planning', 'Planning', 'Defining the work'], ['implementation', 'Building', 'Actively in progress'],
    ['review', 'In review', 'Waiting for approval'], ['done', 'Done', 'Finished']],
  status: [['active', 'Active'], ['blocked', 'Blocked'], ['review', 'In review'], ['done', 'Done']],
  priority: [['high', 'High'], ['normal', 'Normal'], ['low', 'Low']],
  boardColumn: [['todo', 'To do'], ['doing', 'Doing'], ['review', 'In review'], ['done', 'Done']],
});

const taskAliases = Object.freeze({
  phase: { building: 'implementation', active: 'implementation', complete: 'done', completed: 'done' },
  status: { in_review: 'review', complete: 'done', completed: 'done' },
  priority: {},
  boardColumn: { to_do: 'todo', in_progress: 'doing', active: 'doing', complete: 'done', completed: 'done' },
});

const taskDefaults = Object.freeze({ phase: 'planning', status: 'active', priority: 'normal', boardColumn: 'todo' });

// A stored value mapped onto one of the choices of `field`: lower-cased,
// spaces and dashes as "_", aliases applied, else the default.
export function taskChoice(field, value) {
  const key = text(value).trim().toLowerCase().replace(/[\s-]+/g, '_');
  const mapped = taskAliases[field][key] || key;
  return taskChoices[field].some(([choice]) => choice === mapped) ? mapped : taskDefaults[field];
}

export const emptyTask = Object.freeze({ title: '', objective: '', ...taskDefaults });

// A stored task as the editor's fields.
export function taskFromRecord(record) {
  const source = record && typeof record === 'object' ? record : {};
  return {
    title: firstText(source, ['title', 'name', 'taskTitle']),
    objective: firstText(source, ['objective', 'goal', 'description']),
    phase: taskChoice('phase', firstText(source, ['phase', 'workStage'])),
    status: taskChoice('status', source.status),
    priority: taskChoice('priority', source.priority),
    boardColumn: taskChoice('boardColumn', firstText(source, ['boardColumn', 'board_column', 'boardLane'])),
  };
}

export function taskRefusal(form) {
  return form.title.trim() ? '' : taskMessages.nameRequired;
}

export function taskBody(form) {
  return {
    title: form.title.trim(),
    objective: form.objective.trim(),
    phase: form.phase,
    status: form.status,
    priority: form.priority,
    boardColumn: form.boardColumn,
  };
}

export function choiceLabel(field, value) {
  const found = taskChoices[field].find(([choice]) => choice === value);
  return found ? found[1] : value;
}

// The list's "Work stage": dashes as spaces, each word capitalised.
export function workStageColumn(record) {
  const raw = text(record && (record.phase || record.boardColumn)).replace(/-/g, ' ').trim();
  return raw.split(/\s+/).filter(Boolean).map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(' ');
}
