// The dashboard page in a real browser, served by the asset responder from the
// library of this build: it boots under the served Content-Security-Policy,
// with every module, style sheet and font accepted, and nothing refused.
//   TARNWICK_TEST_SERVER=<dashboard_test_server> TARNWICK_LIBRARY_DIR=<bin> node --test page.browser.test.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import test from 'node:test';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const browserPath = process.env.TARNWICK_CHROMIUM || '/usr/bin/chromium';

function startServer() {
  const child = spawn(process.env.TARNWICK_TEST_SERVER, [process.env.TARNWICK_LIBRARY_DIR], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('test server did not start')), 10000);
    child.once('exit', (code) => reject(new Error(`test server exited with ${code}`)));
    child.stdout.once('data', (chunk) => {
      clearTimeout(timer);
      resolve({ child, origin: `http://127.0.0.1:${String(chunk).trim()}` });
    });
  });
}

test('the page boots under its security policy', { skip: !fs.existsSync(browserPath) && 'no chromium' }, async () => {
  const { child, origin } = await startServer();
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  try {
    for (const encoding of ['gzip', 'identity']) {
      const context = await browser.newContext({ extraHTTPHeaders: { 'accept-encoding': encoding } });
      const page = await context.newPage();
      const problems = [];
      page.on('console', (message) => {
        if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
      });
      page.on('pageerror', (error) => problems.push(String(error)));
      page.on('requestfailed', (request) => problems.push(`failed: ${request.url()}`));
      page.on('response', (response) => {
        if (response.status() >= 400) problems.push(`${response.status()}: ${response.url()}`);
      });

      await page.goto(`${origin}/login?expired=1`);
      await page.getByRole('heading', { name: 'Tarnwick' }).waitFor({ timeout: 15000 });
      assert.equal(new URL(page.url()).pathname, '/dashboard', encoding);
      await page.waitForFunction(() => !document.getElementById('tarnwick-boot-loader'), null, { timeout: 5000 });
      // Every face of the font style sheet loads and decodes.
      const fonts = await page.evaluate(async () => {
        const faces = [...document.fonts];
        await Promise.allSettled(faces.map((face) => face.load()));
        return faces.map((face) => `${face.family.replace(/"/g, '')}:${face.status}`).sort();
      });
      assert.ok(fonts.length >= 18, `${fonts.length} faces`);
      assert.deepEqual(fonts.filter((face) => !face.endsWith(':loaded')), [], encoding);
      assert.ok(fonts.includes('Inter-Regular:loaded') && fonts.includes('Nunito-Medium:loaded'));
      const icon = await page.request.get(`${origin}/logo-32.png`);
      assert.equal(icon.headers()['content-type'], 'image/png');
      assert.deepEqual(problems, [], encoding);
      await context.close();
    }
  } finally {
    await browser.close();
    child.kill('SIGTERM');
  }
});
