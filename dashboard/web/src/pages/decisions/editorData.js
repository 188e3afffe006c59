// What the decision editor loads when it opens, each part allowed to fail:
// the project's saved responses, the language packs it offers, and the
// rule being edited.
import { signedInRequest } from '../../api/session.js';
import {
  ALWAYS_ON_PACKS, builtInLanguagePacks, corvanePack, mergePackCatalogue, packList,
} from '../../shared/languagePacks.js';
import { loadDetail } from '../../shared/recordLoad.js';

export const RESPONSE_PAGE_SIZE = 100;
export const RULE_LOAD_FAILED = 'Could not load rule.';

// The responses a rule may use (archived ones left out): id and label.
export function savedResponses(reply) {
  const items = reply && Array.isArray(reply.items) ? reply.items : [];
  return items
    .filter((item) => item && typeof item === 'object' && item.id)
    .filter((item) => String(item.status ?? '').toLowerCase() !== 'archived')
    .map((item) => ({ id: String(item.id), label: String(item.key || item.id) }));
}

// The catalogue merged over the built-in packs, restricted to the project's
// own packs (default "generic-text" and "markdown") when any of them is offered.
export function offeredPacks(catalogueReply, projectReply) {
  const all = mergePackCatalogue([...builtInLanguagePacks, corvanePack], catalogueReply && catalogueReply.items);
  const item = projectReply && projectReply.item && typeof projectReply.item === 'object' ? projectReply.item : null;
  const own = packList(item ? item.languagePacks : undefined, ALWAYS_ON_PACKS);
  const restricted = all.filter((pack) => own.includes(pack.id));
  return restricted.length > 0 ? restricted : all;
}

const quietly = (promise) => promise.catch(() => null);

// The editor's three opening loads, all at once.
export async function openingLoads(projectId) {
  const [responses, catalogue, project] = await Promise.all([
    quietly(signedInRequest('responses', { method: 'GET', query: { projectId, page: 1, pageSize: RESPONSE_PAGE_SIZE } })),
    quietly(signedInRequest('languagePacks', { method: 'GET' })),
    quietly(signedInRequest('projectGet', { method: 'GET', query: { id: projectId } })),
  ]);
  return { responses: savedResponses(responses), packs: offeredPacks(catalogue, project) };
}

// One rule through "adminDecision" and the key normaliser.
export function loadRule(projectId, recordId) {
  return loadDetail('decision', projectId, recordId, RULE_LOAD_FAILED);
}
