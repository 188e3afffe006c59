// Writing a text to the clipboard. Resolves true once the browser has
// taken it, false when it refused or has no clipboard here.
export const COPY_REFUSED = 'Could not copy. Select the key and copy it yourself.';

export async function copyToClipboard(text, nav = globalThis.navigator) {
  try {
    if (!nav || !nav.clipboard || typeof nav.clipboard.writeText !== 'function') return false;
    await nav.clipboard.writeText(String(text));
    return true;
  } catch {
    return false;
  }
}
