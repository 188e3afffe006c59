// What the dashboard costs a browser: gzip bytes of script and CSS on a cold
// signed-in "/dashboard" (1280×800 and 400×800), on the sign-in card and for
// the whole build; the median time of 10 cold loads until the dashboard
// shows its content, beside the sign-in card until its password field has
// focus (the baseline, measured in the same run); and a warm load, which
// should fetch no script at all.
//
// Run by bench/dashboard/run with the environment of the browser tests'
// harness (TARNWICK_SERVER_PROGRAM, TARNWICK_DASHBOARD_LIBRARY) and
// TARNWICK_ASSET_MANIFEST, the asset table's manifest of the same build.
import fs from 'node:fs';
import { launchBrowser, openPage, testInstallation } from '../../dashboard/tests/support/harness.mjs';

const LOADS = 10;
const PASSWORD = 'benchmark password';
const TARGET_RATIO = 3;
const TARGET_COLD_SCRIPT_BYTES = 200 * 1024;
const TARGET_BUILD_BYTES = 300 * 1024;

// Records, in page time, when the condition first holds (checked each frame).
function markWhen(condition) {
  return `(() => {
    const check = () => {
      try {
        if (${condition}) { window.__benchShown = performance.now(); return; }
      } catch (error) {}
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  })();`;
}

const DASHBOARD_SHOWN = markWhen("document.querySelector('[data-layout] main > *') && (!document.getElementById('tarnwick-boot-loader') || document.getElementById('tarnwick-boot-loader').classList.contains('tarnwick-boot-hide'))");
const CARD_READY = markWhen("document.activeElement && document.activeElement.id === 'dashboard-password'");

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Script and CSS bytes as they crossed the wire, from the page's resource timing.
async function transferred(page) {
  return page.evaluate(() => {
    const totals = { script: 0, css: 0, scriptsFetched: 0 };
    for (const entry of performance.getEntriesByType('resource')) {
      const pathname = new URL(entry.name).pathname;
      if (pathname.endsWith('.js')) {
        totals.script += entry.encodedBodySize;
        if (entry.transferSize > 0) totals.scriptsFetched += 1;
      } else if (pathname.endsWith('.css')) {
        totals.css += entry.encodedBodySize;
      }
    }
    return totals;
  });
}

async function load(browser, installation, { viewport, signedIn, script, path }) {
  const watch = await openPage(browser, installation, { viewport, initScripts: [script] });
  if (signedIn) await watch.signIn(PASSWORD);
  else watch.allowSignedOutBoot();
  await watch.goto(path);
  await watch.page.waitForFunction(() => window.__benchShown !== undefined, null, { timeout: 30000 });
  const shown = await watch.page.evaluate(() => window.__benchShown);
  await settled(watch.page);
  return { watch, shown, bytes: await transferred(watch.page) };
}

// Waits until no new resource has started for half a second (lazy modules
// and fonts included).
async function settled(page) {
  let count = -1;
  for (let round = 0; round < 60; round += 1) {
    const now = await page.evaluate(() => performance.getEntriesByType('resource').length);
    if (now === count) return;
    count = now;
    await page.waitForTimeout(500);
  }
}

function kb(bytes) {
  return `${(bytes / 1024).toFixed(1)} KB`;
}

function verdict(ok) {
  return ok ? '' : '  MISSED';
}

function buildBytes() {
  const totals = { script: 0, css: 0 };
  const lines = fs.readFileSync(process.env.TARNWICK_ASSET_MANIFEST, 'utf8').trim().split('\n').slice(1);
  for (const line of lines) {
    const [path, , , , stored] = line.split('\t');
    if (path.endsWith('.js')) totals.script += Number(stored);
    else if (path.endsWith('.css')) totals.css += Number(stored);
  }
  return totals;
}

async function main() {
  const { installation, absent, skip } = await testInstallation(['adminDashboard']);
  if (skip) throw new Error(`cannot measure: ${skip}`);
  const browser = await launchBrowser();
  try {
    await installation.setPassword(PASSWORD);
    const results = {};
    for (const viewport of [{ width: 1280, height: 800 }, { width: 400, height: 800 }]) {
      const { watch, bytes } = await load(browser, installation, { viewport, signedIn: true, script: DASHBOARD_SHOWN, path: '/dashboard' });
      // Warm: the same browser context again; immutable assets come from its cache.
      await watch.goto('/dashboard');
      await watch.page.waitForFunction(() => window.__benchShown !== undefined, null, { timeout: 30000 });
      await settled(watch.page);
      const warm = await transferred(watch.page);
      results[`${viewport.width}x${viewport.height}`] = { cold: bytes, warm };
      await watch.close();
    }
    const card = await load(browser, installation, { viewport: { width: 1280, height: 800 }, signedIn: false, script: CARD_READY, path: '/login' });
    await card.watch.close();

    const dashboardTimes = [];
    const cardTimes = [];
    for (let run = 0; run < LOADS; run += 1) {
      const signedIn = await load(browser, installation, { viewport: { width: 1280, height: 800 }, signedIn: true, script: DASHBOARD_SHOWN, path: '/dashboard' });
      dashboardTimes.push(signedIn.shown);
      await signedIn.watch.close();
      const signIn = await load(browser, installation, { viewport: { width: 1280, height: 800 }, signedIn: false, script: CARD_READY, path: '/login' });
      cardTimes.push(signIn.shown);
      await signIn.watch.close();
    }

    const whole = buildBytes();
    const dashboardMedian = median(dashboardTimes);
    const cardMedian = median(cardTimes);
    const ratio = dashboardMedian / cardMedian;
    const desktop = results['1280x800'];
    const phone = results['400x800'];
    const coldScript = Math.max(desktop.cold.script, phone.cold.script);
    console.log(`cold /dashboard 1280x800: script ${kb(desktop.cold.script)}, CSS ${kb(desktop.cold.css)} (gzip)`);
    console.log(`cold /dashboard 400x800:  script ${kb(phone.cold.script)}, CSS ${kb(phone.cold.css)} (gzip)`);
    console.log(`sign-in card:             script ${kb(card.bytes.script)}, CSS ${kb(card.bytes.css)} (gzip)`);
    console.log(`whole build:              script ${kb(whole.script)}, CSS ${kb(whole.css)} (gzip)`);
    console.log(`cold script target:       ${kb(coldScript)} (target <= ${kb(TARGET_COLD_SCRIPT_BYTES)})${verdict(coldScript <= TARGET_COLD_SCRIPT_BYTES)}`);
    console.log(`whole build target:       ${kb(whole.script + whole.css)} (target <= ${kb(TARGET_BUILD_BYTES)})${verdict(whole.script + whole.css <= TARGET_BUILD_BYTES)}`);
    console.log(`dashboard shown:          median ${dashboardMedian.toFixed(1)} ms of ${LOADS} cold loads (${dashboardTimes.map((t) => t.toFixed(0)).join(' ')})`);
    console.log(`sign-in card focused:     median ${cardMedian.toFixed(1)} ms of ${LOADS} cold loads (baseline; ${cardTimes.map((t) => t.toFixed(0)).join(' ')})`);
    console.log(`ratio:                    ${ratio.toFixed(2)} (target <= ${TARGET_RATIO})${verdict(ratio <= TARGET_RATIO)}`);
    const warmScripts = desktop.warm.scriptsFetched + phone.warm.scriptsFetched;
    console.log(`warm load:                ${warmScripts} scripts fetched (target 0)${verdict(warmScripts === 0)}`);
    if (absent.length) console.log(`note: the server has no ${absent.join(', ')} yet; the dashboard showed without that data`);
  } finally {
    await browser.close();
    await installation.remove();
  }
}

main().catch((error) => {
  console.error(`bench/dashboard: ${error.message}`);
  process.exit(1);
});
