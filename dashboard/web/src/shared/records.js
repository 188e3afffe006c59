// Reading the loose members of stored records and replies the workspace,
// project and memory pages show.
import { isObject } from '../api/normalise.js';

// The plain-object test the readers below use, for the pages as well.
export { isObject };

// A member as display text: a non-empty string (or a number) as it is,
// else "".
export function textOf(record, name) {
  const value = isObject(record) ? record[name] : undefined;
  if (typeof value === 'string') return value.trim() === '' ? '' : value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// The first non-empty of several members, else `fallback`.
export function firstText(record, names, fallback = '') {
  for (const name of names) {
    const text = textOf(record, name);
    if (text) return text;
  }
  return fallback;
}

// The objects of an array member (anything else gives []).
export function listOf(record, name) {
  const value = isObject(record) ? record[name] : undefined;
  return Array.isArray(value) ? value.filter(isObject) : [];
}

// The id of a project record: `id`, else `projectId`.
export function projectIdOf(project) {
  return firstText(project, ['id', 'projectId']);
}

// The project records of a reply's `projects` that carry an id.
export function projectsOf(record) {
  return listOf(record, 'projects').filter((project) => projectIdOf(project));
}

// The options of a project picker: each project's id, shown by its name
// (else the id).
export function projectChoices(projects) {
  return projects.map((project) => ({ value: projectIdOf(project), label: textOf(project, 'name') || projectIdOf(project) }));
}

// "What was happening" of a receipt: the agent, then " used " and the tool
// or operation, or " did some work" when it names neither.
export function receiptActivity(receipt) {
  const agent = firstText(receipt, ['agentName', 'agentKey'], 'An AI assistant');
  const tool = firstText(receipt, ['toolName', 'operation']);
  return tool ? `${agent} used ${tool}` : `${agent} did some work`;
}

// The display name of a user: first and last name joined by a space, else
// the e-mail.
export function userDisplayName(user) {
  const name = [textOf(user, 'firstName'), textOf(user, 'lastName')].filter(Boolean).join(' ');
  return name || textOf(user, 'email');
}

// The projects whose name, description or status holds the trimmed,
// lower-cased term; every project for an empty term.
export function filterProjects(projects, term) {
  const needle = String(term ?? '').trim().toLowerCase();
  const list = Array.isArray(projects) ? projects.filter(isObject) : [];
  if (!needle) return list;
  return list.filter((project) => ['name', 'description', 'status']
    .some((name) => String(project[name] ?? '').toLowerCase().includes(needle)));
}
