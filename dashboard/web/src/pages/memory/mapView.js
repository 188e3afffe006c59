// Zoom and pan of the memory map. The view is {zoom, x, y}: the drawing is
// scaled about its centre and then moved by (x, y) drawing units, so
// zooming never moves the centre.
import { MAP_CENTRE } from './mapModel.js';

export const MIN_ZOOM = 0.6;
export const MAX_ZOOM = 4;
export const BUTTON_STEP = 1.4;
export const WHEEL_STEP = 1.15;
// A pointer that travelled less than this, in screen pixels, clicked.
export const DRAG_THRESHOLD = 5;

export const INITIAL_VIEW = Object.freeze({ zoom: 1, x: 0, y: 0 });

export function clampZoom(zoom) {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

// The view zoomed by `factor` (above 1 in, below 1 out), within the limits.
export function zoomBy(view, factor) {
  return { ...view, zoom: clampZoom(view.zoom * factor) };
}

export const zoomIn = (view) => zoomBy(view, BUTTON_STEP);
export const zoomOut = (view) => zoomBy(view, 1 / BUTTON_STEP);

// A wheel turn: towards the user (negative deltaY) zooms in.
export function wheelZoom(view, deltaY) {
  if (!deltaY) return view;
  return zoomBy(view, deltaY < 0 ? WHEEL_STEP : 1 / WHEEL_STEP);
}

export function panBy(view, dx, dy) {
  return { ...view, x: view.x + dx, y: view.y + dy };
}

// The SVG transform of the view's group.
export function viewTransform(view) {
  const { x: cx, y: cy } = MAP_CENTRE;
  return `translate(${cx + view.x} ${cy + view.y}) scale(${view.zoom}) translate(${-cx} ${-cy})`;
}

// Where a drawing point ends up under the view.
export function viewPoint(view, point) {
  return {
    x: (point.x - MAP_CENTRE.x) * view.zoom + MAP_CENTRE.x + view.x,
    y: (point.y - MAP_CENTRE.y) * view.zoom + MAP_CENTRE.y + view.y,
  };
}

// A pointer gesture over the map. Until it has travelled DRAG_THRESHOLD
// pixels in total it is a click and moves nothing; from then on every move
// pans. `unitsPerPixel` turns screen pixels into drawing units.
export function startGesture(clientX, clientY, unitsPerPixel = 1) {
  return { lastX: clientX, lastY: clientY, startX: clientX, startY: clientY, travelled: 0, dragging: false, unitsPerPixel };
}

// The gesture after a move, and the pan (drawing units) it causes.
export function moveGesture(gesture, clientX, clientY) {
  const stepX = clientX - gesture.lastX;
  const stepY = clientY - gesture.lastY;
  const travelled = gesture.travelled + Math.hypot(stepX, stepY);
  const dragging = gesture.dragging || travelled >= DRAG_THRESHOLD;
  let pan = { dx: 0, dy: 0 };
  if (dragging) {
    // The first panning move catches up with the whole way from the start.
    const fromX = gesture.dragging ? gesture.lastX : gesture.startX;
    const fromY = gesture.dragging ? gesture.lastY : gesture.startY;
    pan = { dx: (clientX - fromX) * gesture.unitsPerPixel, dy: (clientY - fromY) * gesture.unitsPerPixel };
  }
  return { gesture: { ...gesture, lastX: clientX, lastY: clientY, travelled, dragging }, pan };
}

// Whether the gesture, now ended, was a click.
export function isClick(gesture) {
  return Boolean(gesture) && !gesture.dragging;
}
