// The device record in the running page: read from the window, published as
// `window.tarnwickDevice`, as the CSS variables of the `cvs_runtime_variables`
// style element and as classes of the `html` element, and re-evaluated 150 ms
// after the last resize. Subscribers hear a "start" notice when a resize
// burst begins and a "realtime" notice once the new record stands.
import { allDeviceClasses, describeDevice, deviceClasses, runtimeVariables } from './device.js';

export const RESIZE_SETTLE_MS = 150;

function matches(query) {
  return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}

function safeAreaMargins() {
  const probe = document.createElement('div');
  probe.style.cssText = 'position:fixed;visibility:hidden;pointer-events:none;'
    + 'padding:env(safe-area-inset-top,0px) env(safe-area-inset-right,0px) env(safe-area-inset-bottom,0px) env(safe-area-inset-left,0px)';
  document.body.append(probe);
  const style = window.getComputedStyle(probe);
  const margins = {
    top: parseFloat(style.paddingTop) || 0,
    right: parseFloat(style.paddingRight) || 0,
    bottom: parseFloat(style.paddingBottom) || 0,
    left: parseFloat(style.paddingLeft) || 0,
  };
  probe.remove();
  return margins;
}

export function readEnvironment() {
  const nav = window.navigator;
  const touchPoints = nav.maxTouchPoints || 0;
  return {
    userAgent: nav.userAgent || '',
    platform: nav.platform || '',
    maxTouchPoints: touchPoints,
    touch: touchPoints > 0 || 'ontouchstart' in window,
    touchCallout: Boolean(window.CSS && window.CSS.supports && window.CSS.supports('-webkit-touch-callout', 'none')),
    fineHover: matches('(hover: hover) and (pointer: fine)'),
    coarsePointer: matches('(pointer: coarse)'),
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    screenWidth: window.screen ? window.screen.width : undefined,
    screenHeight: window.screen ? window.screen.height : undefined,
    reportsOrientation: 'onorientationchange' in window,
    screenOrientation: window.screen && window.screen.orientation ? window.screen.orientation.type : undefined,
    windowOrientation: 'onorientationchange' in window && typeof window.orientation === 'number' ? window.orientation : undefined,
    standalone: nav.standalone === true || matches('(display-mode: standalone)'),
    margins: safeAreaMargins(),
  };
}

function publish(device) {
  window.tarnwickDevice = device;
  let style = document.getElementById('cvs_runtime_variables');
  if (!style) {
    style = document.createElement('style');
    style.id = 'cvs_runtime_variables';
    document.head.append(style);
  }
  const lines = Object.entries(runtimeVariables(device)).map(([name, value]) => `  ${name}: ${value};`);
  style.textContent = `:root {\n${lines.join('\n')}\n}\n`;
  const classes = document.documentElement.classList;
  classes.remove(...allDeviceClasses);
  classes.add(...deviceClasses(device));
}

let snapshot = null;
let watching = false;
let settleTimer = null;
const listeners = new Set();

function notify() {
  for (const listener of listeners) listener();
}

function evaluate() {
  const device = describeDevice(readEnvironment(), snapshot ? snapshot.device : null);
  publish(device);
  return device;
}

function onResize() {
  if (settleTimer === null) {
    snapshot = { device: snapshot.device, phase: 'start' };
    notify();
  } else {
    clearTimeout(settleTimer);
  }
  settleTimer = setTimeout(() => {
    settleTimer = null;
    snapshot = { device: evaluate(), phase: 'realtime' };
    notify();
  }, RESIZE_SETTLE_MS);
}

// The current { device, phase }; evaluates the device on first use.
export function deviceSnapshot() {
  if (!snapshot) snapshot = { device: evaluate(), phase: 'realtime' };
  return snapshot;
}

export function subscribeDevice(listener) {
  deviceSnapshot();
  if (!watching) {
    watching = true;
    window.addEventListener('resize', onResize);
    window.addEventListener('orientationchange', onResize);
  }
  listeners.add(listener);
  return () => listeners.delete(listener);
}
