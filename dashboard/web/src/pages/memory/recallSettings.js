// The neural network's recall settings and recall preview, without the DOM:
// the form's starting values, how typed text becomes a setting, when the
// team acknowledgement is needed and when "Save Settings" may be pressed.
import { splitEntries } from '../../shared/text.js';

export const SETTING_DEFAULTS = Object.freeze({
  enabled: false,
  scope: 'user',
  topK: 8,
  tokenBudget: 4000,
  halfLifeDays: 30,
  decayFloor: 0.2,
  validateCorroborationN: 2,
});

export const WHOLE_NUMBER_FIELDS = Object.freeze(['topK', 'tokenBudget', 'halfLifeDays', 'validateCorroborationN']);

const LEADING_INTEGER = /^\s*([+-]?\d+)/;
const LEADING_DECIMAL = /^\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+))/;

// The integer at the start of `text`, 0 for a negative one; `previous` when
// the text starts with no number.
export function wholeNumberField(text, previous) {
  const match = LEADING_INTEGER.exec(String(text ?? ''));
  if (!match) return previous;
  return Math.max(0, Number.parseInt(match[1], 10));
}

// The decimal number at the start of `text`, kept between 0 and 1;
// `previous` when the text starts with no number.
export function decayFloorField(text, previous) {
  const match = LEADING_DECIMAL.exec(String(text ?? ''));
  if (!match) return previous;
  return Math.min(1, Math.max(0, Number.parseFloat(match[1])));
}

// The value a field takes from typed text.
export function fieldValue(name, text, previous) {
  return name === 'decayFloor' ? decayFloorField(text, previous) : wholeNumberField(text, previous);
}

// The form's values from a "memoryRecallConfig" reply (defaults before it
// arrives, and for settings the stored object lacks), and what the reply
// allows.
export function settingsFromReply(reply) {
  const config = reply && typeof reply === 'object' && reply.config && typeof reply.config === 'object' ? reply.config : {};
  const values = { ...SETTING_DEFAULTS };
  if (config.enabled !== undefined && config.enabled !== null) values.enabled = config.enabled === true || config.enabled === 'true';
  if (config.scope === 'team' || config.scope === 'user') values.scope = config.scope;
  for (const name of WHOLE_NUMBER_FIELDS) {
    if (config[name] !== undefined && config[name] !== null) values[name] = wholeNumberField(config[name], values[name]);
  }
  if (config.decayFloor !== undefined && config.decayFloor !== null) values.decayFloor = decayFloorField(config.decayFloor, values.decayFloor);
  return {
    values,
    storedScope: values.scope,
    teamScopeAllowed: !(reply && reply.teamScopeAllowed === false),
    canManage: !(reply && reply.canManage === false),
  };
}

// Choosing a scope: the team scope needs an acknowledgement unless it is
// already stored; going back to "user" clears it unless the stored scope is
// the team.
export function chooseScope(form, scope) {
  const acknowledged = form.storedScope === 'team' ? true : scope === 'team' ? form.acknowledged : false;
  return { ...form, values: { ...form.values, scope }, acknowledged };
}

export function needsAcknowledgement(form) {
  return form.values.scope === 'team' && form.storedScope !== 'team';
}

export function canSave(form, saving) {
  return form.canManage && !saving && (!needsAcknowledgement(form) || form.acknowledged);
}

// The form a reply starts: the acknowledgement is on when the team scope is
// already stored.
export function formFromReply(reply) {
  const settings = settingsFromReply(reply);
  return { ...settings, acknowledged: settings.storedScope === 'team' };
}

const MANAGEMENT_CAPTION = 'Control whether new sessions reuse what other sessions already figured out about the same files.';

// The Management caption: it names the default the server answered with
// (a project without settings of its own gets the server's default record),
// so it agrees with the switch as loaded; nothing about it before the reply.
export function managementCaption(reply) {
  if (!reply) return MANAGEMENT_CAPTION;
  return `${MANAGEMENT_CAPTION} ${settingsFromReply(reply).values.enabled ? 'On' : 'Off'} by default.`;
}

// The body of the save.
export function settingsBody(projectId, values) {
  const { enabled, scope, topK, tokenBudget, halfLifeDays, decayFloor, validateCorroborationN } = values;
  return { projectId, data: { enabled, scope, topK, tokenBudget, halfLifeDays, decayFloor, validateCorroborationN } };
}

// The preview's query, or null when there is no path to ask about.
export function previewQuery(projectId, text) {
  const paths = splitEntries(text);
  return paths.length ? { projectId, paths: paths.join(',') } : null;
}
