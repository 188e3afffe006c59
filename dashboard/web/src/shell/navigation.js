// What the three layout shells show for a path: the workspace links, the
// page title, which link is active, the signed-in user's initials and the
// header search. The dashboard's addresses are in shared/paths.js.
import { DASHBOARD, projectIdFromPath } from '../shared/paths.js';

// The workspace links of the desktop sidebar; `short` is the label of the
// tablet rail and the phone tab bar.
export const workspaceLinks = [
  { key: 'overview', label: 'Overview', short: 'Overview', to: DASHBOARD, exact: true },
  { key: 'insights', label: 'Insights', short: 'Insights', to: `${DASHBOARD}/insights` },
  { key: 'projects', label: 'Projects', short: 'Projects', to: `${DASHBOARD}/projects` },
  { key: 'neural', label: 'Neural Network', short: 'Neural', to: `${DASHBOARD}/neural-network` },
  { key: 'documentation', label: 'Documentation', short: 'Docs', to: `${DASHBOARD}/documentation` },
  { key: 'settings', label: 'Settings', short: 'Settings', to: `${DASHBOARD}/settings` },
];

// The links inside a project: desktop label, strip label, path below the project.
export const projectLinks = [
  { key: 'home', label: 'Project home', short: 'Home', to: '', exact: true },
  { key: 'receipts', label: 'Receipts', short: 'Receipts', to: '/receipts' },
  { key: 'decisions', label: 'Decisions', short: 'Decisions', to: '/decisions' },
  { key: 'responses', label: 'Responses', short: 'Responses', to: '/responses' },
  { key: 'tasks', label: 'Tasks', short: 'Tasks', to: '/tasks' },
  { key: 'context', label: 'Context', short: 'Context', to: '/context' },
  { key: 'memory', label: 'Memory', short: 'Memory', to: '/memory' },
  { key: 'settings', label: 'Project settings', short: 'Settings', to: '/settings' },
];

function trimSlash(path) {
  return path.length > 1 ? path.replace(/\/+$/, '') : path;
}

// Whether a link to `target` is active on `pathname`: exact links only on
// their own path (with or without a trailing slash), others on every path
// that starts with the target.
export function isLinkActive(pathname, target, exact = false) {
  const path = trimSlash(pathname);
  if (exact) return path === trimSlash(target);
  return path === target || path.startsWith(`${target}/`);
}

// The workspace label of a path, "Overview" when none matches.
export function workspaceTitle(pathname) {
  for (const link of workspaceLinks) {
    if (!link.exact && isLinkActive(pathname, link.to)) return link.label;
  }
  return 'Overview';
}

// The desktop header's title: the project's name inside a project, "Teams"
// under teams, else the workspace label.
export function desktopTitle(pathname, projectName = '') {
  if (projectIdFromPath(pathname)) return projectName || projectIdFromPath(pathname);
  if (isLinkActive(pathname, `${DASHBOARD}/teams`)) return 'Teams';
  return workspaceTitle(pathname);
}

// Two letters for the user button: from the e-mail's local part split at
// ".", "_" and "-", else the first two characters of its one part; "TW" without one.
export function initialsOf(email) {
  const local = String(email ?? '').split('@')[0];
  const parts = local.split(/[._-]/).filter(Boolean);
  const letters = parts.length >= 2 ? parts[0][0] + parts[1][0] : (parts[0] ?? '').slice(0, 2);
  return letters ? letters.toUpperCase() : 'TW';
}

export const SEARCH_RESULT_LIMIT = 6;

// The dashboard projects whose name or description holds the term.
export function searchProjects(projects, term) {
  const needle = String(term ?? '').trim().toLowerCase();
  if (!needle || !Array.isArray(projects)) return [];
  const found = [];
  for (const project of projects) {
    if (!project || typeof project !== 'object') continue;
    const name = String(project.name ?? '').toLowerCase();
    const description = String(project.description ?? '').toLowerCase();
    if (name.includes(needle) || description.includes(needle)) found.push(project);
    if (found.length === SEARCH_RESULT_LIMIT) break;
  }
  return found;
}
