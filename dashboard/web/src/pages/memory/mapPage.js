// The memory map page without the DOM: its three list queries, which rows
// belong to the person, the summary sentences, the side panel's figures and
// the list's paging.
import { joinPieces, marked } from '../../shared/pieces.js';
import { counted } from '../../shared/plural.js';
import { firstText, isBrainRow, isWithdrawn, mapStanding, numberOf, standingOf } from './memoryRows.js';

export const BRAINS_PAGE_SIZE = 100;
export const MAP_PAGE_SIZE = 100;
export const LIST_PAGE_SIZE = 15;

export function brainsQuery(projectId) {
  return { projectId, pageSize: BRAINS_PAGE_SIZE };
}

function userQuery(projectId, userId, extra) {
  const query = { projectId, pathways: true, ...extra };
  if (userId) query.search = userId;
  return query;
}

export function mapQuery(projectId, userId) {
  return userQuery(projectId, userId, { pageSize: MAP_PAGE_SIZE });
}

export function listPageQuery(projectId, userId, page) {
  return userQuery(projectId, userId, { page, pageSize: LIST_PAGE_SIZE });
}

// The object rows of a reply's `items` ([] without a list).
export function itemsOf(reply) {
  return reply && Array.isArray(reply.items) ? reply.items.filter((row) => row && typeof row === 'object') : [];
}

// The rows of this person (all rows when the id is empty).
export function rowsOfUser(reply, userId) {
  const rows = itemsOf(reply);
  return userId ? rows.filter((row) => String(row.userId ?? '') === userId) : rows;
}

// The map's rows: the person's rows (rowsOfUser) without the memories the AI
// no longer gets.
export function mapRows(userRows) {
  return userRows.filter((row) => !isWithdrawn(standingOf(row)));
}

// The person's brain among the brains: a brain row with this user, else any
// row with it.
export function brainOf(reply, userId) {
  const rows = itemsOf(reply).filter((row) => String(row.userId ?? '') === userId);
  return rows.find(isBrainRow) || rows[0] || null;
}

export function personName(brain, rows, userId) {
  return firstText(brain, ['userDisplayName']) || firstText(rows[0], ['userDisplayName']) || userId || 'this person';
}

export function brainProjectName(brain) {
  return firstText(brain, ['projectName']) || 'this project';
}

// How many of the map's memories stand where.
export function standingCounts(rows) {
  const counts = { active: 0, stable: 0, candidate: 0 };
  for (const row of rows) counts[mapStanding(standingOf(row))] += 1;
  return counts;
}

// Whether the map holds fewer of the person's memories than there are: the
// map loads only the newest. Memories left off the map because the AI no
// longer gets them do not count as missing ones, so `loaded` is the rows
// the map's load returned, withdrawn ones included.
export function showsNewestOnly(total, loaded) {
  return numberOf(total) > numberOf(loaded);
}

// The summary sentences, each a list of pieces; none without rows. `total`
// is the list's total when it is known; `loaded` the person's rows of the
// map's load (the rows drawn when not given).
export function mapSummary({ name, project, rows, total, loaded = rows.length }) {
  if (rows.length === 0) return [];
  const all = total === undefined || total === null ? rows.length : numberOf(total);
  const sentences = [marked`This map is everything Tarnwick remembers from **${name}**'s AI conversations on **${project}** — **${counted(all, 'memory', 'memories')}**, drawn as dots around the brain.`];
  const counts = standingCounts(rows);
  const parts = [
    [counts.active, ' trusted'],
    [counts.stable, ' consolidated into long-term knowledge'],
    [counts.candidate, ' waiting for a person to confirm them'],
  ].filter(([count]) => count > 0);
  if (parts.length > 0) {
    const listed = parts.flatMap(([count, words], index) => [...(index > 0 ? [marked`, `] : []), marked`**${count}**${words}`]);
    const newest = showsNewestOnly(all, loaded) ? marked` (counting the newest on the map)` : [];
    sentences.push(joinPieces(marked`Right now `, ...listed, newest, marked`.`));
  }
  sentences.push(marked`Click any dot to read it, then keep it, question it, or forget it.`);
  return sentences;
}

// The page to show after the list's page count changed: pulled back when
// the pages shrank below it.
// A reply's page count: at least 1, unreadable ones counting as 1.
export function pageCount(totalPages) {
  return Math.max(1, Math.floor(numberOf(totalPages)) || 1);
}

export function clampPage(page, totalPages) {
  return Math.min(Math.max(1, page), pageCount(totalPages));
}

export function listPages(total) {
  return Math.max(1, Math.ceil(numberOf(total) / LIST_PAGE_SIZE));
}
