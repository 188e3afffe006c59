// How the memory pages read a memory row of "adminProjectMemory" or
// "adminProjectMemoryDetail": counts that may come as text, the brain-row
// rule, a memory's standing and its label, type labels, size words and the
// moderation request with its notices.
import { numberOrZero } from '../../shared/plural.js';
import { firstText } from '../../shared/records.js';
import { collapseWhitespace, isPresent } from '../../shared/text.js';

// Counts and other numbers may arrive as text; anything unreadable counts
// as 0, so one bad row never breaks a sum.
export const numberOf = numberOrZero;

// The first of several members that holds text (or a number), as text;
// whether a member holds something; text with its runs of whitespace as one
// space.
export { collapseWhitespace, firstText, isPresent };

// One person's memory of one project, as the client stored it beside its
// session entries.
export function isBrainRow(row) {
  if (!row || typeof row !== 'object') return false;
  if (row.memoryType === 'project_user_brain') return true;
  if (typeof row.brainId === 'string' && row.brainId.startsWith('brain:')) return true;
  return isPresent(row.projectId) && isPresent(row.userId)
    && isPresent(row.understandingPercentage) && isPresent(row.totalPathways)
    && !isPresent(row.pathwayId) && !isPresent(row.recallId);
}

// The memory list shows brain rows only, with the reply's own paging: the
// other rows of a page are dropped, but the total and the page count stay
// the reply's, so "Next" still leads to the pages where brains are.
// `filtered` tells a page whose rows were all dropped from an empty project.
export function brainPage(reply) {
  const items = reply && Array.isArray(reply.items) ? reply.items : [];
  const brains = items.filter(isBrainRow);
  return {
    rows: brains,
    total: numberOf(reply && reply.total),
    totalPages: reply && typeof reply.totalPages === 'number' ? reply.totalPages : undefined,
    filtered: brains.length < items.length,
  };
}

export function brainRowKey(row) {
  return firstText(row, ['brainId', 'memoryId', 'pathwayGroupKey']) || `${row.projectId ?? ''}:${row.userId ?? ''}`;
}

// "73%", or "Pending" when nothing is understood yet.
export function understandingText(value) {
  const percent = Math.min(100, Math.max(0, Math.round(numberOf(value))));
  return percent > 0 ? `${percent}%` : 'Pending';
}

// A memory's standing: what moderation wrote in `status` counts too when
// the row carries neither trust member.
export function standingOf(row) {
  return (firstText(row, ['trustState', 'memoryStatus', 'status']) || 'candidate').toLowerCase();
}

const standingLabels = {
  stable: 'Consolidated',
  active: 'Trusted',
  quarantined: 'Not used',
  rejected: 'Rejected',
  superseded: 'Replaced',
};

export function standingLabelOf(standing) {
  return standingLabels[standing] || 'Needs review';
}

// The label of a row's standing; a stored `trustLabel` wins.
export function standingLabel(row) {
  return firstText(row, ['trustLabel']) || standingLabelOf(standingOf(row));
}

// The map tells only these apart; everything else needs review.
export function mapStanding(standing) {
  return standing === 'stable' || standing === 'active' ? standing : 'candidate';
}

// Memories the AI is no longer given; the map leaves them out.
export function isWithdrawn(standing) {
  return standing === 'quarantined' || standing === 'rejected';
}

// "memory_open-questions:x" → "Memory Open Questions X"; "Memory" when empty.
export function typeLabel(type) {
  const words = String(type ?? '').split(/[-_:]/).map((word) => word.trim()).filter(Boolean);
  if (words.length === 0) return 'Memory';
  return words.map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(' ');
}

// "cursor-agent.v2" → "Cursor Agent V2"; "AI tool" when unnamed.
export function agentLabel(row) {
  const name = firstText(row, ['agentName', 'agentKey']);
  const words = name.split(/[-_.\s]+/).filter(Boolean);
  if (words.length === 0) return 'AI tool';
  return words.map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(' ');
}

// How much a memory holds, in words, from its token count.
export function sizeWord(tokens) {
  const count = numberOf(tokens);
  if (count <= 0) return 'None yet';
  if (count < 250) return 'Short note';
  if (count < 1000) return 'Helpful brief';
  if (count < 3000) return 'Detailed brief';
  return 'Large brief';
}

// The text of a memory: its summary, else its conversation label.
export function memoryText(row) {
  return collapseWhitespace(firstText(row, ['memorySummary', 'conversationLabel']));
}

// The body of a moderation POST for `row`: its pathway or memory id, else
// its session; the group key from the row, else `groupKey`.
export function moderationBody(projectId, row, action, groupKey) {
  const body = { projectId, action };
  const memoryId = firstText(row, ['pathwayId', 'memoryId']);
  if (memoryId) body.memoryId = memoryId;
  else body.sessionKeyHash = firstText(row, ['sessionKeyHash']);
  const key = firstText(row, ['pathwayGroupKey']) || groupKey || '';
  if (key) body.pathwayGroupKey = key;
  return body;
}

// The notice of the memory map after a moderation succeeded.
export function moderationNotice(action, statusLabel) {
  const label = String(statusLabel ?? '');
  switch (action) {
    case 'trust': return `Done — this memory is now "${label}". The AI can rely on it.`;
    case 'candidate': return `Done — this memory is back to "${label}". It fades unless it keeps proving true.`;
    case 'quarantine': return 'Done — Tarnwick will stop giving this memory to the AI. It disappears from the map.';
    default: return "Forgotten. This memory won't be shown to the AI again.";
  }
}
