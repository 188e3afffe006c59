// The strip of project links of the tablet and phone layouts. On a narrow
// screen it is wider than the window: it scrolls sideways, fades at the
// edge that has more links beyond it (with an arrow, so the cue does not
// rest on colour alone), and keeps the current link in view.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { Link, useLocation } from 'react-router-dom';
import styled from 'styled-components';
import { projectPath } from '../shared/paths.js';
import { isLinkActive, projectLinks } from './navigation.js';
import { stripScrollTarget } from './stripScroll.js';

const Frame = styled.div`
  position: relative;
  border-bottom: 1px solid var(--color-border);
  &::before, &::after {
    content: '';
    position: absolute;
    top: 0;
    bottom: 0;
    width: 40px;
    pointer-events: none;
    opacity: 0;
    transition: opacity 160ms ease;
  }
  &::before { left: 0; background: linear-gradient(90deg, #000000 30%, rgba(0, 0, 0, 0)); }
  &::after { right: 0; background: linear-gradient(270deg, #000000 30%, rgba(0, 0, 0, 0)); }
  &[data-more-before='true']::before, &[data-more-after='true']::after { opacity: 1; }
  > span {
    position: absolute;
    z-index: 1;
    top: 50%;
    transform: translateY(-50%);
    color: var(--color-base-text-color);
    font-size: 16px;
    line-height: 1;
    pointer-events: none;
  }
  > span[data-side='before'] { left: 6px; }
  > span[data-side='after'] { right: 6px; }
`;

const Strip = styled.nav`
  display: flex;
  gap: 6px;
  padding: 8px 16px;
  overflow-x: auto;
  touch-action: pan-x;
  scrollbar-width: none;
  &::-webkit-scrollbar { display: none; }
  a {
    flex: none;
    padding: 6px 12px;
    border-radius: 999px;
    color: var(--color-text-muted);
    font: var(--font-proTextMedium);
    font-size: 13px;
  }
  a[aria-current='page'] { background: var(--color-surface-raised); color: var(--color-base-text-color); }
`;

export default function ProjectStrip({ projectId }) {
  const { pathname } = useLocation();
  const stripRef = useRef(null);
  const [more, setMore] = useState({ before: false, after: false });

  const measure = useCallback(() => {
    const strip = stripRef.current;
    if (!strip) return;
    const before = strip.scrollLeft > 1;
    const after = strip.scrollLeft + strip.clientWidth < strip.scrollWidth - 1;
    setMore((shown) => (shown.before === before && shown.after === after ? shown : { before, after }));
  }, []);

  // The current link scrolled into view whenever the path changes, and the
  // cue measured again whenever the strip changes size.
  useLayoutEffect(() => {
    const strip = stripRef.current;
    if (!strip) return undefined;
    const active = strip.querySelector('a[aria-current="page"]');
    if (active) {
      strip.scrollLeft = stripScrollTarget({
        scrollLeft: strip.scrollLeft,
        viewWidth: strip.clientWidth,
        contentWidth: strip.scrollWidth,
        itemLeft: active.offsetLeft - strip.offsetLeft,
        itemWidth: active.offsetWidth,
      });
    }
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(strip);
    return () => observer?.disconnect();
  }, [pathname, projectId, measure]);

  return (
    <Frame data-more-before={more.before ? 'true' : 'false'} data-more-after={more.after ? 'true' : 'false'}>
      <Strip aria-label="Project" ref={stripRef} onScroll={measure}>
        {projectLinks.map((link) => {
          const to = projectPath(projectId, link.to);
          return (
            <Link key={link.key} to={to} aria-current={isLinkActive(pathname, to, link.exact) ? 'page' : undefined}>{link.short}</Link>
          );
        })}
      </Strip>
      {more.before ? <span data-side="before" aria-hidden="true">‹</span> : null}
      {more.after ? <span data-side="after" aria-hidden="true">›</span> : null}
    </Frame>
  );
}
