// The sentences of the overview's and the insights page's summaries, as
// piece lists (shared/pieces.js): counts and stored names go in as text.
import { formatCount, largeCount } from './format.js';
import { joinPieces, marked } from './pieces.js';
import { counted, numberOrZero } from './plural.js';

export const DEFAULT_RANGE_DAYS = 30;

// The ranges a page of figures offers, as tabs ("Last 7 days", ...).
export const INSIGHT_RANGES = Object.freeze([7, 30, 90]);
export const RANGE_TABS = Object.freeze(INSIGHT_RANGES.map((days) => ({ key: days, label: `Last ${days} days` })));

function member(object, name) {
  return object && typeof object === 'object' ? object[name] : undefined;
}

function isNumeric(value) {
  return (typeof value === 'number' && Number.isFinite(value)) || (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value)));
}

// The work sessions of an insights reply: totals.workSessionCount, else
// totals.runCount.
export function workSessions(insights) {
  const totals = member(insights, 'totals');
  const sessions = member(totals, 'workSessionCount');
  return numberOrZero(isNumeric(sessions) ? sessions : member(totals, 'runCount'));
}

// The report window of a dashboard reply: impact.rangeDays, else 30.
export function impactRange(dashboard) {
  const days = numberOrZero(member(member(dashboard, 'impact'), 'rangeDays'));
  return days > 0 ? days : DEFAULT_RANGE_DAYS;
}

const NOTHING_YET = marked`Nothing recorded yet. As soon as an AI assistant does work in one of your projects, this page fills in on its own.`;

// The overview's summary; none while the dashboard is not loaded.
export function overviewSentences(dashboard, insights) {
  if (!dashboard || typeof dashboard !== 'object') return [];
  const sentences = [];
  const projects = numberOrZero(member(member(dashboard, 'stats'), 'projects'));
  const sessions = workSessions(insights);
  if (projects > 0) {
    sentences.push(sessions > 0
      ? marked`Tarnwick is watching **${counted(projects, 'project')}** and helped in **${counted(sessions, 'AI work session')}** over the last ${impactRange(dashboard)} days.`
      : marked`Tarnwick is watching **${counted(projects, 'project')}** in this workspace.`);
  }

  const impact = member(dashboard, 'impact');
  const guarded = numberOrZero(member(impact, 'guardedReceipts'));
  const drifts = numberOrZero(member(impact, 'driftsPrevented'));
  const guesses = numberOrZero(member(impact, 'hallucinationsCorrected'));
  const inventing = numberOrZero(member(impact, 'inventingBlocked'));
  if (drifts > 0 || guesses > 0 || inventing > 0) {
    const parts = [];
    if (drifts > 0) parts.push(marked`pulled the AI back on task **${counted(drifts, 'time')}**`);
    if (guesses > 0) parts.push(marked`caught **${counted(guesses, 'guess', 'guesses')}** about things that don't exist`);
    if (inventing > 0) parts.push(marked`stopped **${counted(inventing, 'made-up change')}**`);
    const joined = parts.flatMap((part, index) => (index === 0 ? [part] : [marked`, `, part]));
    sentences.push(joinPieces(marked`It `, ...joined, marked` — each one a mistake that never reached your product.`));
  } else if (guarded > 0) {
    sentences.push(marked`It stepped in **${counted(guarded, 'time')}** to stop, question, or flag a risky AI action.`);
  }

  const packets = numberOrZero(member(member(dashboard, 'memory'), 'packetCount'));
  if (packets > 0) {
    sentences.push(marked`It now remembers **${counted(packets, 'thing')}** about how your projects work, so each new AI conversation starts informed instead of re-reading your files from scratch.`);
  }
  if (sentences.length === 0) sentences.push(NOTHING_YET);
  return sentences;
}

// The two blocked counts of an insights reply.
export function blockedCounts(insights) {
  const sources = member(member(insights, 'totals'), 'usageSavedSources');
  return {
    enforced: numberOrZero(member(sources, 'enforcedBlockedCount')),
    observed: numberOrZero(member(sources, 'observedBlockedCount')),
  };
}

// The caption of "Times Tarnwick stepped in" (insights page, project home).
export function steppedInCaption(insights) {
  const { enforced, observed } = blockedCounts(insights);
  if (enforced > 0 && observed > 0) {
    return `${formatCount(enforced)} stopped outright · ${formatCount(observed)} flagged for a person to review`;
  }
  return 'Risky AI actions stopped, paused for approval or flagged.';
}

// The insights page's summary for `rangeDays` and the chosen project's name
// ("" for all projects).
export function insightsSentences(insights, rangeDays, projectName = '') {
  const sentences = [];
  const totals = member(insights, 'totals');
  const steppedIn = numberOrZero(member(totals, 'totalUsageSaved'));
  if (steppedIn > 0) {
    const { enforced, observed } = blockedCounts(insights);
    sentences.push(joinPieces(
      marked`In the last ${rangeDays} days, Tarnwick stepped in on **${counted(steppedIn, 'risky AI action')}** `,
      projectName ? marked`in **${projectName}**` : marked`across your projects`,
      enforced > 0 && observed > 0 ? marked` — **${largeCount(enforced)}** stopped outright and **${largeCount(observed)}** flagged for a person to review` : [],
      marked`.`,
    ));
  }
  const sessions = workSessions(insights);
  if (sessions > 0) {
    sentences.push(marked`It helped in **${counted(sessions, 'AI work session')}**, handing each one the project knowledge it needed instead of letting the AI re-read everything.`);
  }
  const packets = numberOrZero(member(member(insights, 'contextImpact'), 'packetCount'));
  if (packets > 0) {
    sentences.push(joinPieces(
      marked`Its notebook `,
      projectName ? marked`for this project ` : [],
      marked`now holds **${counted(packets, 'thing worth remembering', 'things worth remembering')}**.`,
    ));
  }
  if (sentences.length === 0) {
    // One space on each side of the project part, none doubled without it.
    sentences.push(joinPieces(
      marked`No AI activity has been recorded `,
      projectName ? marked`for **${projectName}** ` : [],
      marked`in the last ${rangeDays} days. This page fills in automatically once an AI assistant does work.`,
    ));
  }
  return sentences;
}
