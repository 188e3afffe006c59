// The recall insights of a project ("memoryRecallInsights"), read into one
// shape whatever form the reply takes, and the sentences that tell them.
// Used by the project home and the neural network page.
import { isTrue } from '../api/normalise.js';
import { largeCount } from './format.js';
import { joinPieces, marked } from './pieces.js';
import { counted } from './plural.js';

const NUMBER_TEXT = /^\s*-?\d+(?:\.\d+)?(?:e[+-]?\d+)?\s*$/i;

// A number, or a number given as text; null for anything else.
export function readNumber(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && NUMBER_TEXT.test(value)) return Number(value);
  return null;
}

function object(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// The reply's top-level number, else its `summary` member of the given name, else 0.
function figure(reply, name, summaryName) {
  const top = readNumber(reply[name]);
  if (top !== null) return top;
  const summary = summaryName ? readNumber(object(reply.summary)[summaryName]) : null;
  return summary === null ? 0 : summary;
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

// The normalised insights for a reply and the range (days) that was asked.
export function normaliseRecallInsights(raw, range) {
  const reply = object(raw);
  const tokensInjected = figure(reply, 'tokensInjected', 'injectedTokens');
  const tokensAvoided = figure(reply, 'tokensAvoided', 'avoidedContextTokens');
  const recallCount = figure(reply, 'recallCount', 'recallEvents');
  const actedRecallCount = figure(reply, 'actedRecallCount', 'actedOnCount');
  const net = readNumber(reply.netTokens);
  const hitRate = readNumber(reply.hitRate);
  const rangeDays = readNumber(reply.rangeDays);
  return {
    rangeDays: rangeDays === null ? (readNumber(range) ?? 0) : rangeDays,
    tokensInjected,
    tokensAvoided,
    netTokens: net === null ? tokensAvoided - tokensInjected : net,
    recallCount,
    sessionCount: figure(reply, 'sessionCount', 'sessions'),
    sourceMemoryCount: figure(reply, 'sourceMemoryCount', 'sourceMemories'),
    actedRecallCount,
    hitRate: hitRate === null ? (recallCount > 0 ? actedRecallCount / recallCount : 0) : hitRate,
    corroboratedConstraintCount: figure(reply, 'corroboratedConstraintCount'),
    topConstraints: list(reply.topConstraints),
    staleCount: figure(reply, 'staleCount', 'staleCount'),
    droppedByCapCount: figure(reply, 'droppedByCapCount', 'droppedByCapCount'),
    byType: list(reply.byType)
      .filter((entry) => entry && typeof entry === 'object' && typeof entry.type === 'string' && entry.type.trim() !== '')
      .map((entry) => ({
        type: entry.type,
        recallCount: readNumber(entry.recallEvents) ?? readNumber(entry.recallCount) ?? 0,
        actedRecallCount: readNumber(entry.actedOnCount) ?? readNumber(entry.actedRecallCount) ?? 0,
        tokensInjected: readNumber(entry.injectedTokens) ?? readNumber(entry.tokensInjected) ?? 0,
      })),
    teamMode: isTrue(reply.teamMode),
    contributors: list(reply.contributors),
  };
}

// The hit rate as a whole percentage between 0 and 100 (a rate above 1 is
// taken as a percentage already).
export function hitPercent(rate) {
  const value = readNumber(rate) ?? 0;
  const percent = Math.round(value <= 1 ? value * 100 : value);
  return Math.min(100, Math.max(0, percent));
}

// The sentences for normalised insights and a range in days, as piece
// lists (shared/pieces.js), the bold parts marked.
export function recallSentences(insights, range) {
  const days = readNumber(range) ?? insights.rangeDays;
  if (!(insights.recallCount > 0)) {
    return [marked`No saved memories were brought back into AI conversations in the last ${days} days. As your team keeps working with AI, Tarnwick learns what's worth remembering and starts reusing it here.`];
  }
  const sentences = [
    marked`In the last ${days} days, Tarnwick brought saved team knowledge back into **${counted(insights.sessionCount, 'conversation')}** \u2014 **${counted(insights.recallCount, 'time')}** in total, drawing on **${counted(insights.sourceMemoryCount, 'distinct memory', 'distinct memories')}**.`,
  ];
  if (insights.actedRecallCount > 0) {
    sentences.push(marked`The AI actually put that remembered knowledge to work **${hitPercent(insights.hitRate)}%** of the time.`);
  }
  const parts = [];
  if (insights.staleCount > 0) {
    parts.push(marked`**${largeCount(insights.staleCount)}** ${insights.staleCount === 1 ? 'memory was' : 'memories were'} retired because the code they described changed`);
  }
  if (insights.droppedByCapCount > 0) {
    parts.push(marked`**${largeCount(insights.droppedByCapCount)}** ${insights.droppedByCapCount === 1 ? 'was' : 'were'} held back to keep conversations lean`);
  }
  if (parts.length > 0) {
    const joined = parts.flatMap((part, index) => (index === 0 ? [part] : [marked`, and `, part]));
    sentences.push(joinPieces(marked`Housekeeping: `, ...joined, marked`.`));
  }
  return sentences;
}
