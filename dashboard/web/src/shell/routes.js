// The client-side route table under "/dashboard", shared by the three
// layouts. One line per page: route(path, page name, loader, options). A
// page module is loaded on first use; `layouts` limits a line to some
// layouts; `props` go to the page.

const ALL = ['desktop', 'tablet', 'phone'];
const DESKTOP = ['desktop'];
const COMPACT = ['tablet', 'phone'];

function route(path, name, load, { layouts = ALL, props = {} } = {}) {
  return { path, name, load, layouts, props };
}

// Pages with two paths share one loader, so their module loads once.
const userEditor = () => import('../pages/workspace/UserEditor.jsx');
const keyEditor = () => import('../pages/workspace/KeyEditor.jsx');
const decisionEditor = () => import('../pages/decisions/DecisionEditor.jsx');
const responseEditor = () => import('../pages/project/ResponseEditor.jsx');
const taskEditor = () => import('../pages/project/TaskEditor.jsx');
const guidanceEditor = () => import('../pages/project/GuidanceEditor.jsx');
const recordDetail = () => import('../pages/project/RecordDetail.jsx');

export const pageRoutes = [
  route('', 'Overview', () => import('../pages/workspace/Overview.jsx')),
  route('insights', 'Insights', () => import('../pages/workspace/Insights.jsx')),
  route('projects', 'Projects', () => import('../pages/workspace/ProjectList.jsx')),
  route('projects/new', 'New project', () => import('../pages/workspace/ProjectCreate.jsx')),
  route('projects/:id', 'Project home', () => import('../pages/project/ProjectHome.jsx')),
  route('projects/:id/edit', 'Project form', () => import('../pages/project/ProjectForm.jsx')),
  route('projects/:id/settings', 'Project settings', () => import('../pages/project/ProjectSettings.jsx')),
  route('projects/:id/receipts', 'Receipts', () => import('../pages/project/ReceiptList.jsx')),
  route('projects/:id/receipts/:recordId', 'Record detail', recordDetail, { props: { kind: 'receipts' } }),
  route('projects/:id/decisions', 'Decisions', () => import('../pages/decisions/RuleList.jsx')),
  route('projects/:id/decisions/new', 'Decision editor', decisionEditor),
  route('projects/:id/decisions/:recordId/edit', 'Decision editor', decisionEditor),
  route('projects/:id/decisions/:recordId', 'Decision', () => import('../pages/decisions/DecisionView.jsx')),
  route('projects/:id/responses', 'Responses', () => import('../pages/project/ResponseList.jsx')),
  route('projects/:id/responses/new', 'Response editor', responseEditor),
  route('projects/:id/responses/:recordId/edit', 'Response editor', responseEditor),
  route('projects/:id/responses/:recordId', 'Record detail', recordDetail, { props: { kind: 'responses' } }),
  route('projects/:id/tasks', 'Tasks', () => import('../pages/project/TaskList.jsx')),
  route('projects/:id/tasks/new', 'Task editor', taskEditor),
  route('projects/:id/tasks/:recordId/edit', 'Task editor', taskEditor),
  route('projects/:id/tasks/:recordId', 'Record detail', recordDetail, { props: { kind: 'tasks' } }),
  route('projects/:id/context', 'Context', () => import('../pages/project/GuidanceList.jsx')),
  route('projects/:id/context/new', 'Guidance editor', guidanceEditor),
  route('projects/:id/context/:recordId/edit', 'Guidance editor', guidanceEditor),
  route('projects/:id/context/:recordId', 'Record detail', recordDetail, { props: { kind: 'context' } }),
  route('projects/:id/memory', 'Memory', () => import('../pages/memory/MemoryList.jsx')),
  route('projects/:id/memory/map/:userId', 'Memory map', () => import('../pages/memory/MemoryMapPage.jsx'), { layouts: DESKTOP }),
  route('projects/:id/memory/:recordId', 'Memory detail', () => import('../pages/memory/MemoryDetail.jsx'), { layouts: DESKTOP }),
  route('projects/:id/memory/:recordId', 'Record detail', recordDetail, { layouts: COMPACT, props: { kind: 'memory' } }),
  route('neural-network', 'Neural Network', () => import('../pages/memory/NeuralNetwork.jsx')),
  route('documentation', 'Documentation', () => import('../pages/workspace/Documentation.jsx')),
  route('settings', 'Settings', () => import('../pages/workspace/Settings.jsx')),
  route('settings/users/new', 'User editor', userEditor),
  route('settings/users/:userId', 'User editor', userEditor),
  route('settings/keys/new', 'Key editor', keyEditor),
  route('settings/keys/:keyId', 'Key editor', keyEditor),
  route('teams/:id', 'Team', () => import('../pages/workspace/TeamPage.jsx')),
];

// Paths replaced in the browser history (from, to).
export const replacedRoutes = [['settings/teams/*', '/dashboard/settings']];

export function routesFor(layout) {
  return pageRoutes.filter((entry) => entry.layouts.includes(layout));
}
