// The catalogue of every API route the dashboard calls, keyed by a short
// name. Each entry fixes the route name under the API base path, the methods
// the page may use with it (the first is the default) and whether it needs a
// signed-in caller or a project key.

export const API_BASE_PATH = '/g7c5f3b81d6e2';

const READ = ['GET'];
const WRITE = ['POST'];
// Admin and record reads also accept POST, like the server's generic reads.
const READ_OR_POST = ['GET', 'POST'];

// Builds one entry. `origin` defaults to the page's own origin, so `url` is
// the address the browser would call.
export function defineEntry(name, { methods = READ, requiresAuth = true, requiresProjectKey = false } = {}, origin) {
  const routeName = String(name);
  const path = `/${routeName.replace(/^\/+/, '')}`;
  const base = origin ?? globalThis.window?.location?.origin ?? '';
  return Object.freeze({
    name: routeName,
    path,
    url: `${base}${API_BASE_PATH}${path}`,
    methods: Object.freeze([...methods]),
    defaultMethod: methods[0],
    requiresAuth,
    requiresProjectKey,
  });
}

const routes = {
  session: ['auth/session', READ],
  logout: ['logout', WRITE],
  passwordStatus: ['dashboard/password/status', READ, { requiresAuth: false }],
  passwordSetup: ['dashboard/password/setup', WRITE, { requiresAuth: false }],
  passwordLogin: ['dashboard/password/login', WRITE, { requiresAuth: false }],
  dashboard: ['adminDashboard', READ_OR_POST],
  insights: ['adminInsights', READ_OR_POST],
  settings: ['adminSettings', READ_OR_POST],
  accountUpdate: ['accountUpdate', WRITE],
  userCreate: ['userCreate', WRITE],
  userUpdate: ['userUpdate', WRITE],
  apiKeyCreate: ['adminApiKeyCreate', WRITE],
  apiKeyRotate: ['adminApiKeyRotate', WRITE],
  apiKeyRevoke: ['adminApiKeyRevoke', WRITE],
  languagePacks: ['adminLanguagePacks', READ_OR_POST],
  projectGet: ['projectGet', READ_OR_POST],
  projectCreate: ['adminProjectCreate', WRITE],
  projectUpdate: ['adminProjectUpdate', WRITE],
  projectKeyRotate: ['adminProjectKeyRotate', WRITE],
  projectDefaultsRestore: ['projectDefaultsRestore', WRITE],
  projectDelete: ['projectDelete', ['POST', 'DELETE']],
  teamUpdate: ['teamUpdate', WRITE],
  teamDelete: ['teamDelete', WRITE],
  receipts: ['adminReceipts', READ_OR_POST],
  decisions: ['adminDecisions', READ_OR_POST],
  responses: ['responsesList', READ_OR_POST],
  tasks: ['adminTasks', READ_OR_POST],
  context: ['adminContext', READ_OR_POST],
  receipt: ['adminReceipt', READ_OR_POST],
  decision: ['adminDecision', READ_OR_POST],
  response: ['responseGet', READ_OR_POST],
  task: ['adminTask', READ_OR_POST],
  contextDetail: ['adminContextDetail', READ_OR_POST],
  decisionCreate: ['adminDecisionCreate', WRITE],
  decisionUpdate: ['adminDecisionUpdate', WRITE],
  responseCreate: ['responseCreate', WRITE],
  responseUpdate: ['responseUpdate', WRITE],
  taskCreate: ['adminTaskCreate', WRITE],
  taskUpdate: ['adminTaskUpdate', WRITE],
  contextCreate: ['contextCreate', WRITE],
  contextUpdate: ['contextUpdate', WRITE],
  contextTree: ['adminContextTree', READ_OR_POST],
  projectMemory: ['adminProjectMemory', ['GET', 'POST', 'DELETE']],
  projectMemoryDetail: ['adminProjectMemoryDetail', ['GET', 'POST']],
  recallConfig: ['memoryRecallConfig', ['GET', 'POST']],
  recallInsights: ['memoryRecallInsights', READ_OR_POST],
  recallPreview: ['memoryRecallPreview', READ_OR_POST],
};

let cached = null;
let cachedOrigin = null;

// The catalogue for the page's current origin, built once.
export function apiCatalogue() {
  const origin = globalThis.window?.location?.origin ?? '';
  if (cached === null || cachedOrigin !== origin) {
    const entries = {};
    for (const [key, [name, methods, flags]] of Object.entries(routes)) {
      entries[key] = defineEntry(name, { methods, ...flags }, origin);
    }
    cached = Object.freeze(entries);
    cachedOrigin = origin;
  }
  return cached;
}

// The entry for a short name; an entry object passes through unchanged.
export function apiEntry(entry) {
  if (entry && typeof entry === 'object') return entry;
  const found = apiCatalogue()[entry];
  if (!found) throw new TypeError(`Unknown API entry: ${entry}`);
  return found;
}
