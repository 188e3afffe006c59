// Boot module of the dashboard page: the page's only entry. It imports
// nothing up front: with a session it loads the application core; without
// one it builds the password setup or sign-in card with plain DOM calls, so
// the sign-in page needs no other module. Every text goes in as textContent.

// The API base path, as in api/catalogue.js (this module imports nothing).
const API_BASE = '/g7c5f3b81d6e2';
const UNREACHABLE = 'Unable to reach your Tarnwick server. Reload to try again.';
const PASSWORD_MIN = 8;
const PASSWORD_MAX = 1024;

const failureTexts = {
  incorrect_password: 'That password isn’t correct. Try again.',
  try_again_later: 'Too many attempts. Please wait a minute and try again.',
  password_already_set: 'A password has already been set. Reload to sign in.',
};
const SIGN_IN_FAILED = 'Unable to sign in. Please try again.';
const CONNECTION_FAILED = 'Connection failed';
// The one-time setup code that `tarnwick-server dashboard` puts in the
// page's fragment: 64 lower-case hex characters.
const SETUP_CODE = /^[0-9a-f]{64}$/;
const SETUP_CODE_HEADER = 'X-Tarnwick-Setup-Code';

const cardStyles = `
#tarnwick-root { display: flex; align-items: center; justify-content: center; overflow: auto; }
.tarnwick-card {
  box-sizing: border-box; width: min(420px, calc(100vw - 32px)); padding: 36px 32px 28px;
  border-radius: 22px; background: #0d0d10; border: 1px solid rgba(255, 255, 255, 0.1);
  color: #ffffff; font: 15px "Inter-Regular", system-ui, sans-serif;
}
.tarnwick-card-brand {
  margin: 0 0 18px; font: 15px "Inter-SemiBold", system-ui, sans-serif; letter-spacing: 0.02em;
  background: linear-gradient(90deg, #d640af, #7c5cff, #40b4ff); -webkit-background-clip: text; background-clip: text; color: transparent;
}
.tarnwick-card h1 { margin: 0 0 8px; font: 28px "Inter-Bold", system-ui, sans-serif; }
.tarnwick-card p { margin: 0 0 22px; color: rgba(255, 255, 255, 0.68); line-height: 1.45; }
.tarnwick-card label { display: block; margin: 0 0 6px; font: 13px "Inter-Medium", system-ui, sans-serif; color: rgba(255, 255, 255, 0.8); }
.tarnwick-card input {
  box-sizing: border-box; width: 100%; margin: 0 0 16px; padding: 12px 14px; border-radius: 12px;
  border: 1px solid rgba(255, 255, 255, 0.16); background: #000000; color: #ffffff; font: 15px "Inter-Regular", system-ui, sans-serif;
}
.tarnwick-card input:focus { outline: 2px solid #7c5cff; outline-offset: 1px; }
.tarnwick-card button {
  width: 100%; margin-top: 6px; padding: 13px 16px; border: 0; border-radius: 12px; cursor: pointer;
  background: linear-gradient(90deg, #d640af, #7c5cff, #40b4ff); color: #ffffff; font: 15px "Inter-SemiBold", system-ui, sans-serif;
}
.tarnwick-card button:disabled { opacity: 0.55; cursor: progress; }
.tarnwick-card-status { min-height: 20px; margin: 12px 0 0; font-size: 14px; color: #ff6482; }
.tarnwick-card-note { margin: 16px 0 0; font-size: 13px; color: rgba(255, 255, 255, 0.5); }
`;

function element(tag, attributes = {}, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function removeLoader() {
  const loader = document.getElementById('tarnwick-boot-loader');
  if (loader) loader.remove();
}

function rootElement() {
  return document.getElementById('tarnwick-root');
}

function showUnreachable() {
  removeLoader();
  const root = rootElement();
  if (root) root.textContent = UNREACHABLE;
}

// The setup code of a fragment such as "#setup=<code>", or '' when it
// carries none.
function setupCodeOf(hash) {
  const value = new URLSearchParams(hash.replace(/^#/, '')).get('setup');
  return value && SETUP_CODE.test(value) ? value : '';
}

// The header that carries the setup code; it never goes into an address.
function setupHeaders(setupCode) {
  return setupCode ? { [SETUP_CODE_HEADER]: setupCode } : {};
}

async function getJson(route, headers = {}) {
  const response = await fetch(`${API_BASE}/${route}`, { credentials: 'same-origin', headers });
  if (!response.ok) throw new Error('Server unavailable');
  return response.json();
}

// `minimum`: the shortest password the field takes (none for signing in, so
// a short mistyped password reads like any wrong one).
function passwordField(id, name, label, autocomplete, minimum = PASSWORD_MIN) {
  const attributes = { id, name, type: 'password', autocomplete, required: '', maxlength: String(PASSWORD_MAX) };
  if (minimum > 0) attributes.minlength = String(minimum);
  const input = element('input', attributes);
  return [element('label', { for: id }, label), input];
}

// Builds the card in the root and returns its parts.
function buildCard(setupMode, setupAllowed) {
  removeLoader();
  document.head.append(element('style', { id: 'tarnwick-signin-styles' }, cardStyles));
  const root = rootElement();
  // The card is the page's main landmark.
  const card = element('main', { class: 'tarnwick-card', 'aria-labelledby': 'tarnwick-card-heading' });
  card.append(element('div', { class: 'tarnwick-card-brand' }, 'Tarnwick'));
  const heading = element('h1', { id: 'tarnwick-card-heading' }, setupMode ? 'Make it yours.' : 'Welcome back.');
  card.append(heading);
  root.replaceChildren(card);
  if (setupMode && !setupAllowed) {
    card.append(element('p', {}, 'Open this dashboard on the server machine to create its password first. Then you can sign in here.'));
    card.append(element('p', {}, 'On the server machine, run tarnwick-server dashboard and open the page it writes.'));
    return null;
  }
  card.append(element('p', {}, setupMode ? 'Create a password for this server’s dashboard.' : 'Sign in to your Tarnwick dashboard.'));
  // method "post": should the handler below ever fail to run, the browser
  // still never puts the password into an address.
  const form = element('form', { method: 'post' });
  const [passwordLabel, password] = setupMode
    ? passwordField('dashboard-password', 'password', 'Create password', 'new-password')
    : passwordField('dashboard-password', 'password', 'Password', 'current-password', 0);
  form.append(passwordLabel, password);
  let confirm = null;
  if (setupMode) {
    const [confirmLabel, confirmInput] = passwordField('dashboard-password-confirm', 'confirmPassword', 'Confirm password', 'new-password');
    confirm = confirmInput;
    form.append(confirmLabel, confirmInput);
  }
  const button = element('button', { type: 'submit' }, setupMode ? 'Create password & open dashboard' : 'Sign in');
  const status = element('div', { class: 'tarnwick-card-status', role: 'status' });
  form.append(button, status);
  card.append(form);
  card.append(element('p', { class: 'tarnwick-card-note' }, setupMode
    ? 'Use at least 8 characters. Your password stays on this server.'
    : 'Your server. Your projects. Your workspace.'));
  password.focus();
  return { form, password, confirm, button, status };
}

class SignInRefused extends Error {}

async function submitPassword(route, password, headers) {
  let response;
  try {
    response = await fetch(`${API_BASE}/${route}`, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify({ password }),
    });
  } catch {
    throw new Error('');
  }
  if (response.ok) return;
  let code = '';
  try {
    const reply = await response.json();
    if (reply && typeof reply.code === 'string') code = reply.code;
  } catch {
    // An unreadable reply is an unknown failure.
  }
  // A password too short to have been set is, to a sign-in, a wrong one.
  if (route === 'dashboard/password/login' && code === 'password_length') code = 'incorrect_password';
  throw new SignInRefused(failureTexts[code] || SIGN_IN_FAILED);
}

function attachSubmit(parts, setupMode, setupCode) {
  const { form, password, confirm, button, status } = parts;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    status.textContent = '';
    if (setupMode && password.value !== confirm.value) {
      status.textContent = 'Those passwords don’t match.';
      confirm.focus();
      return;
    }
    button.disabled = true;
    try {
      if (setupMode) await submitPassword('dashboard/password/setup', password.value, setupHeaders(setupCode));
      else await submitPassword('dashboard/password/login', password.value, {});
      password.value = '';
      if (confirm) confirm.value = '';
      window.location.assign('/dashboard');
    } catch (error) {
      status.textContent = (error instanceof SignInRefused && error.message) || CONNECTION_FAILED;
      button.disabled = false;
    }
  });
}

async function boot() {
  // The setup code is taken before the fragment goes; it stays in this
  // page's memory only and is sent with the status and setup requests.
  const setupCode = setupCodeOf(window.location.hash);
  // Path and query only: a fragment never survives into the application,
  // nor the setup code in the address bar or the history.
  window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
  let state;
  try {
    const session = await fetch(`${API_BASE}/auth/session`, { credentials: 'same-origin' });
    // Read to its end, so the request is finished before the application
    // navigates, rather than left open and cut off.
    await session.text();
    if (session.ok) {
      const core = await import('./core.jsx');
      core.start();
      return;
    }
    state = await getJson('dashboard/password/status', setupHeaders(setupCode));
    if (!state || typeof state !== 'object') throw new Error('Server unavailable');
  } catch {
    showUnreachable();
    return;
  }
  const setupMode = state.passwordSet === false;
  const parts = buildCard(setupMode, state.setupAllowed === true);
  if (parts) attachSubmit(parts, setupMode, setupCode);
}

boot();
