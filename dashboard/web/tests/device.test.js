import assert from 'node:assert/strict';
import { test } from 'node:test';
import { describeDevice, deviceClasses, runtimeVariables } from '../src/kit/device.js';

const desktopChrome = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36';
const macSafari = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const iPhone = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';
const androidPhone = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36';
const androidTablet = 'Mozilla/5.0 (Linux; Android 14; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

function desktop(width, height, extra = {}) {
  return {
    userAgent: desktopChrome, platform: 'Linux x86_64', maxTouchPoints: 0, touch: false, fineHover: true, coarsePointer: false,
    innerWidth: width, innerHeight: height, screenWidth: 1920, screenHeight: 1080,
    reportsOrientation: false, screenOrientation: 'landscape-primary', ...extra,
  };
}

const cases = [
  ['1025 wide', desktop(1025, 800), 'desktop'],
  ['1024.98 wide', desktop(1024.98, 700), 'tablet'],
  ['1000 wide, landscape', desktop(1000, 700), 'tablet'],
  ['1000 wide, taller than wide: the aspect decides on desktop', desktop(1000, 1200), 'phone'],
  ['498.98 wide', desktop(498.98, 400), 'phone'],
  ['499 wide, landscape', desktop(499, 400), 'tablet'],
  ['400 wide', desktop(400, 800), 'phone'],
  ['a browser that reports orientation uses the screen orientation', desktop(1000, 700, { reportsOrientation: true, screenOrientation: 'portrait-primary' }), 'phone'],
  ['an iPad asking for the desktop site', desktop(1366, 1024, { userAgent: macSafari, platform: 'MacIntel', maxTouchPoints: 5, touch: true }), 'tablet'],
  ['an iPad with a trackpad and touch callout', desktop(1600, 1000, { userAgent: macSafari, platform: 'iPad', maxTouchPoints: 5, touch: true, touchCallout: true }), 'tablet'],
  ['a Mac without touch', desktop(1600, 1000, { userAgent: macSafari, platform: 'MacIntel' }), 'desktop'],
  ['a large touch screen', desktop(1280, 800, { maxTouchPoints: 10, touch: true, coarsePointer: true, fineHover: false, screenWidth: 1280, screenHeight: 800 }), 'tablet'],
  ['a small touch laptop with a fine pointer', desktop(1280, 800, { maxTouchPoints: 10, touch: true, screenWidth: 1280, screenHeight: 800 }), 'desktop'],
  ['a touch screen below 600 on its short side', desktop(1280, 560, { maxTouchPoints: 10, touch: true, coarsePointer: true, fineHover: false, screenWidth: 1280, screenHeight: 560 }), 'desktop'],
  ['an iPhone in landscape at 900 wide', desktop(900, 400, { userAgent: iPhone, maxTouchPoints: 5, touch: true, windowOrientation: 90 }), 'phone'],
  ['an Android phone', desktop(1100, 900, { userAgent: androidPhone, touch: true }), 'phone'],
  ['an Android tablet', desktop(1300, 800, { userAgent: androidTablet, touch: true }), 'tablet'],
];

test('experience by device and window', () => {
  for (const [name, env, experience] of cases) assert.equal(describeDevice(env).experience, experience, name);
});

test('orientation on iOS follows the window angle', () => {
  const env = desktop(800, 1000, { userAgent: iPhone, windowOrientation: 90 });
  assert.equal(describeDevice(env).orientation, 'landscape');
  assert.equal(describeDevice({ ...env, windowOrientation: 0 }).orientation, 'portrait');
});

test('classes and runtime variables', () => {
  const large = describeDevice(desktop(1400, 900));
  assert.deepEqual(deviceClasses(large), ['linux', 'desktop', 'mode-desktop', 'mode-large-desktop']);
  assert.deepEqual(deviceClasses(describeDevice(desktop(1399.98, 900))), ['linux', 'desktop', 'mode-desktop']);
  const safari = describeDevice(desktop(1300, 900, { userAgent: macSafari, platform: 'MacIntel' }));
  assert.ok(deviceClasses(safari).includes('apple'));
  assert.equal(runtimeVariables(large)['--scroll-width'], undefined);
  const phone = describeDevice(desktop(400, 800), large);
  assert.equal(phone.previousExperience, 'desktop');
  assert.equal(runtimeVariables(phone)['--scroll-width'], '12px');
  assert.equal(runtimeVariables(phone)['--cv-width'], '400px');
  assert.equal(runtimeVariables(phone)['--cv-orientation'], 'portrait');
});
