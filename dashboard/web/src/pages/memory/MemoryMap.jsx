// The visual memory map: one person's memories as dots around the brain,
// grouped by type into sectors, with zoom buttons, wheel zoom, drag to pan
// and a click to select. Every text from a memory is drawn as a text node.
import { useEffect, useMemo, useRef, useState } from 'react';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import {
  CORE_RADIUS, CORE_RING_RADIUS, GUIDE_RADII, MAP_CENTRE, MAP_HEIGHT, MAP_WIDTH, STANDING_COLOURS,
  coreFigure, layoutMap, linkPath,
} from './mapModel.js';
import {
  INITIAL_VIEW, isClick, moveGesture, panBy, startGesture, viewTransform, wheelZoom, zoomIn, zoomOut,
} from './mapView.js';

const HALO_GAP = 6;
const SELECTED_GAP = 7;
const GOLD = STANDING_COLOURS.stable;

const Frame = styled.div`
  position: relative;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  background: radial-gradient(circle at 50% 50%, rgba(124, 92, 255, 0.14), rgba(0, 0, 0, 0) 62%), #050507;
  overflow: hidden;
  svg {
    display: block;
    width: 100%;
    height: auto;
    max-height: 72vh;
    touch-action: none;
    user-select: none;
    cursor: grab;
  }
  svg[data-dragging='true'] { cursor: grabbing; }
  [data-node-id] { cursor: pointer; }
  [data-node-id]:focus { outline: none; }
  [data-node-id]:focus-visible .tw-map-dot { stroke: #ffffff; stroke-width: 2; }
`;

const Controls = styled.div`
  position: absolute;
  top: 12px;
  right: 12px;
  display: flex;
  gap: 6px;
  z-index: 1;
  button { min-width: 36px; padding: 0 10px; font-size: 16px; }
`;

const Legend = styled.ul`
  list-style: none;
  margin: 0;
  padding: 12px 16px 14px;
  display: flex;
  flex-wrap: wrap;
  gap: 6px 18px;
  border-top: 1px solid var(--color-border);
  color: var(--color-text-muted);
  font: var(--font-proText);
  font-size: 12.5px;
  li { display: inline-flex; align-items: center; gap: 7px; }
  li[data-wide='true'] { flex-basis: 100%; }
  svg { width: 14px; height: 14px; max-height: none; cursor: default; }
`;

function LegendDot({ kind }) {
  return (
    <svg viewBox="0 0 14 14" aria-hidden="true">
      {kind === 'halo' ? <circle cx="7" cy="7" r="6" fill="none" stroke={GOLD} strokeWidth="1.5" /> : null}
      <circle
        cx="7"
        cy="7"
        r={kind === 'halo' ? 3.5 : 5}
        fill={kind === 'dashed' ? 'rgba(10, 132, 255, 0.4)' : '#0a84ff'}
        stroke={kind === 'dashed' ? '#ffffff' : 'none'}
        strokeDasharray={kind === 'dashed' ? '2 1.5' : undefined}
      />
    </svg>
  );
}

function MapNode({ node, selected }) {
  const candidate = node.standing === 'candidate';
  return (
    <g
      data-node-id={node.id}
      data-standing={node.standing}
      data-selected={selected ? 'true' : 'false'}
      role="button"
      tabIndex={0}
      aria-label={`${node.label} (${node.typeLabel}, ${node.standingLabel})`}
      aria-pressed={selected}
    >
      <circle cx={node.x} cy={node.y} r={Math.max(24, node.radius + 10)} fill="transparent">
        <title>{`${node.label}\n${node.typeLabel} · ${node.standingLabel}`}</title>
      </circle>
      {node.standing === 'stable'
        ? <circle cx={node.x} cy={node.y} r={node.radius + HALO_GAP} fill="none" stroke={GOLD} strokeWidth="2" opacity="0.85" pointerEvents="none" />
        : null}
      <circle
        className="tw-map-dot"
        cx={node.x}
        cy={node.y}
        r={node.radius}
        fill={node.colour}
        fillOpacity={candidate ? 0.38 : 0.95}
        stroke={candidate ? '#ffffff' : 'none'}
        strokeOpacity={candidate ? 0.85 : 1}
        strokeWidth={candidate ? 1.5 : 0}
        strokeDasharray={candidate ? '4 3' : undefined}
        filter={selected ? 'url(#tw-map-glow)' : undefined}
        pointerEvents="none"
      />
      {selected
        ? <circle cx={node.x} cy={node.y} r={node.radius + SELECTED_GAP} fill="none" stroke="#ffffff" strokeWidth="2" pointerEvents="none" />
        : null}
    </g>
  );
}

// Screen pixels to drawing units, for the SVG's shown size (the drawing is
// fitted whole into the element).
function unitsPerPixel(svg) {
  const box = svg.getBoundingClientRect();
  if (!box.width || !box.height) return 1;
  return Math.max(MAP_WIDTH / box.width, MAP_HEIGHT / box.height);
}

// `nodes` are the map's nodes (mapNodes), placed here.
export default function MemoryMap({ nodes, selectedId = '', onSelect, understanding, total, shownFewer = false }) {
  const drawing = useMemo(() => layoutMap(nodes), [nodes]);
  const [view, setView] = useState(INITIAL_VIEW);
  const [dragging, setDragging] = useState(false);
  const gesture = useRef(null);
  const svgRef = useRef(null);
  const core = coreFigure(understanding, total ?? drawing.nodes.length);

  // The wheel zooms the map instead of scrolling the page, which needs a
  // listener that may cancel the event.
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return undefined;
    const onWheel = (event) => {
      event.preventDefault();
      setView((current) => wheelZoom(current, event.deltaY));
    };
    svg.addEventListener('wheel', onWheel, { passive: false });
    return () => svg.removeEventListener('wheel', onWheel);
  }, []);

  const nodeAt = (target) => {
    const element = target && typeof target.closest === 'function' ? target.closest('[data-node-id]') : null;
    return element ? element.getAttribute('data-node-id') : '';
  };
  const select = (id) => {
    const node = drawing.nodes.find((entry) => entry.id === id);
    if (node && onSelect) onSelect(node);
  };

  const onPointerDown = (event) => {
    if (event.button !== 0) return;
    gesture.current = { ...startGesture(event.clientX, event.clientY, unitsPerPixel(event.currentTarget)), nodeId: nodeAt(event.target) };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event) => {
    if (!gesture.current) return;
    const { gesture: next, pan } = moveGesture(gesture.current, event.clientX, event.clientY);
    gesture.current = { ...next, nodeId: gesture.current.nodeId };
    if (next.dragging && !dragging) setDragging(true);
    if (pan.dx || pan.dy) setView((current) => panBy(current, pan.dx, pan.dy));
  };
  const endGesture = (event, cancelled) => {
    const ended = gesture.current;
    gesture.current = null;
    setDragging(false);
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    // The click that ends a real drag selects nothing.
    if (!cancelled && isClick(ended) && ended.nodeId) select(ended.nodeId);
  };
  const onKeyDown = (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const id = nodeAt(event.target);
    if (!id) return;
    event.preventDefault();
    select(id);
  };

  return (
    <Frame>
      <Controls>
        <Button title="Zoom in" onClick={() => setView(zoomIn)}>+</Button>
        <Button title="Zoom out" onClick={() => setView(zoomOut)}>−</Button>
        <Button title="Reset view" onClick={() => setView(INITIAL_VIEW)}>Reset</Button>
      </Controls>
      <svg
        ref={svgRef}
        viewBox={`0 0 ${MAP_WIDTH} ${MAP_HEIGHT}`}
        role="group"
        aria-label="Memory map"
        data-zoom={view.zoom}
        data-pan={`${view.x},${view.y}`}
        data-dragging={dragging ? 'true' : 'false'}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={(event) => endGesture(event, false)}
        onPointerCancel={(event) => endGesture(event, true)}
        onKeyDown={onKeyDown}
      >
        <defs>
          <filter id="tw-map-glow" x="-100%" y="-100%" width="300%" height="300%">
            <feGaussianBlur stdDeviation="5" result="blur" />
            <feMerge>
              <feMergeNode in="blur" />
              <feMergeNode in="SourceGraphic" />
            </feMerge>
          </filter>
          <radialGradient id="tw-map-core" cx="50%" cy="40%" r="65%">
            <stop offset="0%" stopColor="#7c5cff" />
            <stop offset="60%" stopColor="#3a2a8c" />
            <stop offset="100%" stopColor="#120c2c" />
          </radialGradient>
        </defs>
        <g transform={viewTransform(view)}>
          <g data-layer="guides" fill="none" stroke="rgba(255, 255, 255, 0.08)" strokeDasharray="2 6">
            {GUIDE_RADII.map((radius) => <circle key={radius} cx={MAP_CENTRE.x} cy={MAP_CENTRE.y} r={radius} />)}
          </g>
          <g data-layer="links" fill="none">
            {drawing.nodes.map((node) => (
              <path
                key={node.id}
                d={linkPath(node)}
                stroke={node.colour}
                strokeOpacity={node.id === selectedId ? 0.9 : 0.22}
                strokeWidth={node.id === selectedId ? 2.4 : 1.1}
              />
            ))}
          </g>
          <g data-layer="sectors" fontSize="13" fontWeight="600">
            {drawing.sectors.map((sector) => (
              <text key={sector.type} x={sector.x} y={sector.y} fill={sector.colour} textAnchor={sector.anchor} dominantBaseline="middle">
                {sector.label}
              </text>
            ))}
          </g>
          <g data-layer="nodes">
            {drawing.nodes.map((node) => <MapNode key={node.id} node={node} selected={node.id === selectedId} />)}
          </g>
          <g data-layer="core" pointerEvents="none">
            <circle cx={MAP_CENTRE.x} cy={MAP_CENTRE.y} r={CORE_RING_RADIUS} fill="none" stroke="rgba(124, 92, 255, 0.45)" strokeWidth="1.5" />
            <circle cx={MAP_CENTRE.x} cy={MAP_CENTRE.y} r={CORE_RADIUS} fill="url(#tw-map-core)" />
            <text x={MAP_CENTRE.x} y={MAP_CENTRE.y - 4} textAnchor="middle" fill="#ffffff" fontSize="24" fontWeight="700" data-core-value="true">{core.value}</text>
            <text x={MAP_CENTRE.x} y={MAP_CENTRE.y + 18} textAnchor="middle" fill="rgba(255, 255, 255, 0.72)" fontSize="12">{core.caption}</text>
          </g>
        </g>
      </svg>
      <Legend aria-label="Map legend">
        <li><LegendDot kind="solid" />Solid dot — trusted, given to the AI</li>
        <li><LegendDot kind="dashed" />Dashed dot — needs review</li>
        <li><LegendDot kind="halo" />Gold halo — long-term knowledge</li>
        <li data-wide="true">
          {'Bigger dots are stronger memories. Zoom with the buttons or the mouse wheel, and drag to move around.'}
          {shownFewer ? ' The map shows the newest of all memories; the list below has every one of them.' : ''}
        </li>
      </Legend>
    </Frame>
  );
}
