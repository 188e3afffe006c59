// The page as the real server delivers it from this build's library, to a
// browser that takes gzip and to one that does not: the signed-in dashboard
// boots under the served Content-Security-Policy, every font face of the
// style sheet loads, and nothing is refused.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, testInstallation } from './support/harness.mjs';

const PASSWORD = 'fonts and policies';
const { installation, absent, skip } = await testInstallation(['adminDashboard']);
let browser;

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  await installation.setPassword(PASSWORD);
});

after(async () => {
  await browser?.close();
  await installation?.remove();
});

for (const encoding of ['gzip', 'identity']) {
  test(`the page boots under its security policy (${encoding})`, { skip }, async () => {
    const watch = await openPage(browser, installation, { context: { extraHTTPHeaders: { 'accept-encoding': encoding } } });
    watch.allowAbsent(absent);
    try {
      await watch.signIn(PASSWORD);
      const reply = await watch.goto('/dashboard');
      assert.match(reply.headers()['content-security-policy'], /script-src 'self';/);
      await watch.page.locator('[data-layout]').waitFor();
      await watch.page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'), null, { timeout: 5000 });
      const styles = await watch.page.evaluate(() => ['tarnwick_variables', 'tarnwick_global', 'tarnwick_fonts', 'cvs_runtime_variables']
        .map((id) => document.getElementById(id)?.tagName ?? null));
      assert.deepEqual(styles, ['STYLE', 'STYLE', 'STYLE', 'STYLE']);
      assert.ok(await watch.page.evaluate(() => document.documentElement.classList.contains('dark-mode')));
      // Every face of the font style sheet loads and decodes.
      const fonts = await watch.page.evaluate(async () => {
        const faces = [...document.fonts];
        await Promise.allSettled(faces.map((face) => face.load()));
        return faces.map((face) => `${face.family.replace(/"/g, '')}:${face.status}`).sort();
      });
      assert.ok(fonts.length >= 18, `${fonts.length} faces`);
      assert.deepEqual(fonts.filter((face) => !face.endsWith(':loaded')), []);
      assert.ok(fonts.includes('Inter-Regular:loaded') && fonts.includes('Nunito-Medium:loaded'));
      const roleFont = await watch.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--font-heavy').trim());
      assert.equal(roleFont, 'normal normal 15px "Inter-ExtraBold", system-ui, sans-serif');
      const icon = await watch.page.request.get(`${installation.origin}/logo-32.png`);
      assert.equal(icon.headers()['content-type'], 'image/png');
      const sources = await watch.page.evaluate(() => [...document.querySelectorAll('script')].map((script) => script.src || 'inline'));
      assert.equal(sources.length, 1, 'one module script, and no inline script');
      watch.assertClean();
    } finally {
      await watch.close();
    }
  });
}
