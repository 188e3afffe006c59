// The error every failed API call raises, with the user-facing sentence
// chosen from the reply's code, its error text and the HTTP status.
import { isObject } from './normalise.js';

const UNAVAILABLE = 'That action is unavailable. Please refresh and try again.';
const SERVER_FAILED = 'Something went wrong. Please try again in a moment.';

const byCode = {
  csrf_required: 'Please refresh and sign in again.',
  method_not_allowed: 'That action is not available from here.',
};

const byStatus = {
  400: 'Please check the form and try again.',
  401: 'Please sign in again to continue.',
  403: 'You do not have permission for that action.',
  404: 'That item could not be found.',
  409: 'That change conflicts with the latest saved version. Refresh and try again.',
  423: 'This account is locked. Please contact support.',
  429: 'Too many attempts. Please wait a moment and try again.',
};

const FALLBACK = 'That action could not be completed. Please try again.';

// A request that never got a reply (the server is down, the network gone).
export const UNREACHABLE = 'Unable to reach your Tarnwick server. Reload to try again.';

// The sentence for a failed reply of `status` whose parsed body is `payload`.
export function failureMessage(status, payload) {
  const code = isObject(payload) && typeof payload.code === 'string' ? payload.code : '';
  const errorText = isObject(payload) && typeof payload.error === 'string' ? payload.error : `API request failed (${status})`;
  if (code === 'route_not_found' || errorText.toLowerCase().startsWith('unknown route')) return UNAVAILABLE;
  if (status >= 500) return SERVER_FAILED;
  if (byCode[code]) return byCode[code];
  return byStatus[status] ?? FALLBACK;
}

export class ApiRequestError extends Error {
  constructor(message, { status = 0, code = 'request_failed', payload = null } = {}) {
    super(message);
    this.name = 'ApiRequestError';
    this.status = status;
    this.code = code;
    this.payload = payload;
  }

  // The error for a request that got no reply, or whose reply was cut off.
  static unreachable() {
    return new ApiRequestError(UNREACHABLE, { status: 0, code: 'request_failed', payload: null });
  }

  // The error for a failed reply.
  static fromReply(status, payload) {
    const code = isObject(payload) && typeof payload.code === 'string' && payload.code ? payload.code : 'request_failed';
    return new ApiRequestError(failureMessage(status, payload), { status, code, payload });
  }
}
