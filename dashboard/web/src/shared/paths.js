// The dashboard's addresses and the projects of a dashboard reply: the
// path of a project page, the project a path is inside, and a project's
// entry and name in the workspace's dashboard.

export const DASHBOARD = '/dashboard';

// The project id of a path under "/dashboard/projects/<id>", else "" ("new"
// is the creation page, not a project).
export function projectIdFromPath(pathname) {
  const match = /^\/dashboard\/projects\/([^/]+)/.exec(pathname);
  if (!match) return '';
  let id;
  try {
    id = decodeURIComponent(match[1]);
  } catch {
    id = match[1];
  }
  return id === 'new' ? '' : id;
}

export function projectPath(projectId, below = '') {
  return `${DASHBOARD}/projects/${encodeURIComponent(projectId)}${below}`;
}

export function projectKeyOf(project) {
  return String(project?.id || project?.projectId || '');
}

// The dashboard project whose `id` or `projectId` is this id, else undefined.
export function projectEntryIn(dashboard, id) {
  const projects = Array.isArray(dashboard?.projects) ? dashboard.projects : [];
  return projects.find((project) => project && (project.id === id || project.projectId === id));
}

// The name of the dashboard project with this id, else the id ("" for none).
export function projectNameIn(dashboard, projectId) {
  if (!projectId) return '';
  const found = projectEntryIn(dashboard, projectId);
  return found && typeof found.name === 'string' && found.name ? found.name : projectId;
}
