// Device rules of the UI kit: what kind of device the browser runs on, its
// orientation, and the layout ("experience") the dashboard shows on it. Pure
// functions of an environment record, so they can be checked without a
// browser; kit/runtime.js reads that record from the window.

// Thresholds of the window's inner width, in CSS pixels.
export const PHONE_MAX_WIDTH = 498.98;
export const TABLET_MAX_WIDTH = 1024.98;
export const LARGE_DESKTOP_MIN_WIDTH = 1399.98;
// A touch screen at least this large counts as a tablet.
const LARGE_TOUCH_SHORT_SIDE = 600;
const LARGE_TOUCH_LONG_SIDE = 900;

function tabletByAgent(ua) {
  return /iPad/.test(ua)
    || (/Android/i.test(ua) && !/Mobile/i.test(ua))
    || /PlayBook|RIM Tablet|BlackBerry.*Tablet|BB10.*Tablet/i.test(ua)
    || (/Windows NT/.test(ua) && /Touch/.test(ua) && !/Phone/i.test(ua))
    || (/\(Tablet;.*Firefox/.test(ua) && !/Android/i.test(ua));
}

function phoneByAgent(ua) {
  return /iPhone|iPod/.test(ua)
    || (/Android/i.test(ua) && /Mobile/i.test(ua))
    || /Windows Phone|IEMobile/i.test(ua)
    || (/\(Mobile;.*Firefox/.test(ua) && !/Android/i.test(ua))
    || /MeeGo/i.test(ua)
    || /BlackBerry|BB10/i.test(ua);
}

// An iPad whose browser asks for the desktop site reports a Mac.
function desktopModeIPad(env) {
  const touchPoints = env.maxTouchPoints ?? 0;
  return (Boolean(env.touchCallout) && touchPoints > 1 && Boolean(env.fineHover))
    || (env.platform === 'MacIntel' && touchPoints > 1);
}

function largeTouchScreen(env, phone) {
  if (!env.touch || phone) return false;
  if (!env.coarsePointer && env.fineHover) return false;
  const shortSide = Math.min(env.innerWidth, env.innerHeight, env.screenWidth ?? Infinity, env.screenHeight ?? Infinity);
  const longSide = Math.max(env.innerWidth, env.innerHeight, env.screenWidth ?? 0, env.screenHeight ?? 0);
  return shortSide >= LARGE_TOUCH_SHORT_SIDE && longSide >= LARGE_TOUCH_LONG_SIDE;
}

export function operatingSystem(env) {
  const ua = env.userAgent ?? '';
  if (/iPhone|iPad|iPod/.test(ua) || desktopModeIPad(env)) return 'ios';
  if (/Android/i.test(ua)) return 'android';
  if (/Windows/i.test(ua)) return 'windows';
  if (/CrOS/.test(ua)) return 'chromeos';
  if (/Macintosh|Mac OS X/.test(ua)) return 'macos';
  if (/Linux|X11/.test(ua)) return 'linux';
  return 'unknown';
}

function isSafari(ua) {
  return /Safari/.test(ua) && !/Chrome|Chromium|CriOS|FxiOS|EdgiOS|Edg\/|OPR|Android/.test(ua);
}

// "portrait" or "landscape": the window's orientation angle on iOS, the
// screen orientation where the browser reports orientation changes, else
// the window's aspect.
export function orientationOf(env, os = operatingSystem(env)) {
  if (os === 'ios' && typeof env.windowOrientation === 'number') {
    return Math.abs(env.windowOrientation) === 90 ? 'landscape' : 'portrait';
  }
  if (env.reportsOrientation && typeof env.screenOrientation === 'string' && env.screenOrientation) {
    return env.screenOrientation.startsWith('portrait') ? 'portrait' : 'landscape';
  }
  return env.innerHeight > env.innerWidth ? 'portrait' : 'landscape';
}

// "phone", "tablet" or "desktop" for a device kind, width and orientation.
export function experienceOf(deviceType, width, orientation) {
  if (deviceType === 'tablet') return 'tablet';
  if (deviceType === 'phone') return 'phone';
  if (width <= PHONE_MAX_WIDTH) return 'phone';
  if (width <= TABLET_MAX_WIDTH) return orientation === 'landscape' ? 'tablet' : 'phone';
  return 'desktop';
}

// The device record for an environment. `previous` is the record it
// replaces, for the previous experience.
export function describeDevice(env, previous = null) {
  const ua = env.userAgent ?? '';
  const phoneAgent = phoneByAgent(ua);
  const tablet = tabletByAgent(ua) || desktopModeIPad(env) || largeTouchScreen(env, phoneAgent);
  const phone = !tablet && phoneAgent;
  const deviceType = tablet ? 'tablet' : phone ? 'phone' : 'desktop';
  const os = operatingSystem(env);
  const orientation = orientationOf(env, os);
  const experience = experienceOf(deviceType, env.innerWidth, orientation);
  return {
    os,
    deviceType,
    phone,
    tablet,
    desktop: deviceType === 'desktop',
    orientation,
    experience,
    previousExperience: previous ? previous.experience : null,
    largeDesktop: experience === 'desktop' && env.innerWidth > LARGE_DESKTOP_MIN_WIDTH,
    safari: isSafari(ua),
    width: env.innerWidth,
    height: env.innerHeight,
    margins: { top: 0, left: 0, bottom: 0, right: 0, ...(env.margins || {}) },
    standalone: Boolean(env.standalone),
  };
}

// The classes of the `html` element for a device record.
export function deviceClasses(device) {
  const classes = [device.os, device.deviceType, `mode-${device.experience}`];
  if (device.largeDesktop) classes.push('mode-large-desktop');
  if (device.safari) classes.push('apple');
  return classes;
}

// Every class deviceClasses can add, so a change can remove the old ones.
export const allDeviceClasses = [
  'ios', 'android', 'windows', 'chromeos', 'macos', 'linux', 'unknown',
  'phone', 'tablet', 'desktop', 'mode-phone', 'mode-tablet', 'mode-desktop', 'mode-large-desktop', 'apple',
];

// The CSS variables of the `cvs_runtime_variables` element.
export function runtimeVariables(device) {
  const { top, left, bottom, right } = device.margins;
  const variables = {
    '--cv-height': `${device.height}px`,
    '--cv-width': `${device.width}px`,
    '--cv-margin-top': `${top}px`,
    '--cv-margin-left': `${left}px`,
    '--cv-margin-bottom': `${bottom}px`,
    '--cv-margin-right': `${right}px`,
    '--cv-orientation': device.orientation,
    '--cv-device': device.deviceType,
    '--cv-offset-bottom': `${bottom}px`,
    '--cv-inset-top': 'env(safe-area-inset-top, 0px)',
    '--cv-inset-right': 'env(safe-area-inset-right, 0px)',
    '--cv-inset-bottom': 'env(safe-area-inset-bottom, 0px)',
    '--cv-inset-left': 'env(safe-area-inset-left, 0px)',
  };
  if (device.experience !== 'desktop') variables['--scroll-width'] = '12px';
  return variables;
}
