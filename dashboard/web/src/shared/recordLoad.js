// Reading one record for an editor, without the DOM: the record pages' and
// the rule editor's load.
import { normaliseKeys } from '../api/normalise.js';
import { signedInRequest } from '../api/session.js';

// One record read through `entry` and the key normaliser. A failed request
// keeps its message (else `failedMessage`); a reply without an item fails
// with `failedMessage`.
export async function loadDetail(entry, projectId, recordId, failedMessage) {
  let reply;
  try {
    reply = await signedInRequest(entry, { method: 'GET', query: { id: recordId, projectId } });
  } catch (error) {
    throw new Error((error && error.message) || failedMessage);
  }
  if (!reply || !reply.item || typeof reply.item !== 'object') throw new Error(failedMessage);
  return normaliseKeys(reply.item);
}
