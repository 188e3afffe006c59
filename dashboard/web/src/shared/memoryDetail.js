// The memory detail without the DOM: which requests find a pathway or a
// recall, how a single item becomes a one-item pathway, and the notes shown
// on each item's card.
import { normaliseKeys } from '../api/normalise.js';
import { formatCount } from './format.js';
import { firstText } from './records.js';
import { collapseWhitespace, isPresent } from './text.js';

export const PATHWAY_PREFIX = 'pathway:';
export const RECALL_PREFIX = 'recall:';
export const SESSION_PREFIX = 'session:';
export const MAX_NOTES = 4;

// The distilled lists: where an item's notes come from, and what a one-item
// pathway keeps of its item.
const NOTE_SOURCES = ['memorySummary', 'memoryDecisions', 'memoryConstraints', 'memoryNextSteps', 'memoryFacts', 'memoryOpenQuestions'];
const NOTE_MEMBERS = ['text', 'summary', 'decision', 'constraint', 'question', 'nextStep', 'next_step'];

function noteOfObject(entry) {
  for (const name of NOTE_MEMBERS) {
    const value = entry[name];
    if (typeof value === 'string' && value.trim() !== '') return value;
  }
  return '';
}

function noteEntry(entry) {
  if (typeof entry === 'string') return entry;
  if (entry && typeof entry === 'object' && !Array.isArray(entry)) return noteOfObject(entry);
  return '';
}

// The notes of one member: JSON text of a list (of texts or objects) or of
// one object; other text is one note. Lists the client stored as lists are
// read alike.
function notesOf(value) {
  if (value === undefined || value === null) return [];
  let parsed = value;
  if (typeof value === 'string') {
    const text = value.trim();
    if (!text) return [];
    try {
      parsed = JSON.parse(text);
    } catch {
      return [text];
    }
    if (typeof parsed !== 'object' || parsed === null) return [text];
  }
  if (Array.isArray(parsed)) return parsed.map(noteEntry);
  if (typeof parsed === 'object') return [noteOfObject(parsed)];
  return [];
}

// Up to four notes of an item: whitespace collapsed, empty ones and repeats
// (ignoring case) dropped. A consolidated pathway keeps its one remembered
// text in `memoryText` rather than in the distilled lists, so that text is
// the note when the lists give none.
export function itemNotes(item) {
  const notes = [];
  const seen = new Set();
  for (const source of NOTE_SOURCES) {
    for (const raw of notesOf(item ? item[source] : undefined)) {
      const note = collapseWhitespace(raw);
      const key = note.toLowerCase();
      if (!note || seen.has(key)) continue;
      seen.add(key);
      notes.push(note);
      if (notes.length === MAX_NOTES) return notes;
    }
  }
  const text = item && typeof item.memoryText === 'string' ? collapseWhitespace(item.memoryText) : '';
  if (notes.length === 0 && text) notes.push(text);
  return notes;
}

// One item shown as a pathway of its own. The item keeps its own members
// (standing, session, agent) beside the pathway's fields.
export function onePathway(item, key = '') {
  const source = item && typeof item === 'object' ? item : {};
  const afterPrefix = key.startsWith(PATHWAY_PREFIX) ? key.slice(PATHWAY_PREFIX.length) : '';
  const fields = {
    memoryId: firstText(source, ['memoryId', 'pathwayId'], afterPrefix),
    pathwayId: firstText(source, ['pathwayId'], ''),
    pathwayGroupKey: firstText(source, ['pathwayGroupKey'], key),
    label: firstText(source, ['conversationLabel', 'pathwayLabel', 'memorySummary'], 'Consolidated memory'),
    pathwayCount: '1',
    supportCount: firstText(source, ['supportCount', 'corroborationCount'], ''),
    actedOnCount: firstText(source, ['actedOnCount'], ''),
    replayCount: firstText(source, ['replayCount', 'compactCount'], ''),
    strength: firstText(source, ['strength'], ''),
    memoryTokenCount: firstText(source, ['memoryTokenCount'], '0'),
    avoidedContextTokens: firstText(source, ['avoidedContextTokens'], '0'),
    updatedAt: firstText(source, ['updatedAt'], ''),
  };
  const distilled = {};
  for (const name of NOTE_SOURCES) {
    if (isPresent(source[name])) distilled[name] = source[name];
  }
  return { pathway: fields, items: [{ ...source, ...fields, ...distilled }] };
}

export const EMPTY_DETAIL = Object.freeze({ pathway: null, items: [] });

// A detail reply as the page uses it: a list of items as it is, a single
// item as a one-item pathway, anything else empty.
export function detailFromReply(reply, key = '') {
  const value = normaliseKeys(reply);
  if (value && typeof value === 'object' && Array.isArray(value.items)) {
    const pathway = value.pathway && typeof value.pathway === 'object' ? value.pathway : null;
    return { pathway, items: value.items.filter((entry) => entry && typeof entry === 'object') };
  }
  if (value && typeof value === 'object' && value.item && typeof value.item === 'object') return onePathway(value.item, key);
  return EMPTY_DETAIL;
}

// Whether the record id names a pathway (else a recall).
export function isPathwayId(recordId) {
  return String(recordId ?? '').startsWith(PATHWAY_PREFIX);
}

// The query that reads a pathway by its group key: the memory ids for
// "pathway:<id>", the session for "session:<hash>".
export function pathwayQuery(projectId, key) {
  const query = { projectId, pathwayGroupKey: key };
  if (key.startsWith(SESSION_PREFIX)) {
    query.sessionKeyHash = key.slice(SESSION_PREFIX.length);
  } else {
    const id = key.startsWith(PATHWAY_PREFIX) ? key.slice(PATHWAY_PREFIX.length) : key;
    query.memoryId = id;
    query.pathwayId = id;
  }
  return query;
}

// Reads the detail of `recordId` (already URI-decoded) through `request`
// (query → reply, rejects on failure). A pathway is one request; a recall
// falls back to its session's pathway key, then to the session itself. The
// last failure is raised when nothing answers.
export async function loadMemoryDetail(request, projectId, recordId) {
  const id = String(recordId ?? '');
  if (isPathwayId(id)) return detailFromReply(await request(pathwayQuery(projectId, id)), id);

  const recallId = id.startsWith(RECALL_PREFIX) ? id.slice(RECALL_PREFIX.length) : id;
  try {
    return detailFromReply(await request({ projectId, recallId }), id);
  } catch (error) {
    if (!recallId || recallId.includes(':')) throw error;
  }
  const key = `${SESSION_PREFIX}${recallId}`;
  try {
    return detailFromReply(await request(pathwayQuery(projectId, key)), key);
  } catch {
    // the session itself is the last place to look
  }
  const reply = normaliseKeys(await request({ sessionKeyHash: recallId }));
  const item = reply && typeof reply === 'object' ? reply.item : null;
  return item && typeof item === 'object' ? onePathway(item, key) : EMPTY_DETAIL;
}

// The header card's line: how many sources back the pathway or the recall,
// in the singular for one.
export function sourcesLine(count, pathwayView) {
  const shown = formatCount(count);
  const one = shown === '1';
  return pathwayView
    ? `${shown} ${one ? 'source supports' : 'sources support'} this pathway.`
    : `${shown} ${one ? 'memory source helped' : 'memory sources helped'} this recall.`;
}
