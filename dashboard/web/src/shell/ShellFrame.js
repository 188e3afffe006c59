// The parts the three layout shells share: the grid of navigation and
// column (`$navigation` wide), the column beside the navigation, its header with the page title, and the scrolling content area.
import styled from 'styled-components';

export const ShellGrid = styled.div`
  display: grid;
  grid-template-columns: ${(props) => props.$navigation} minmax(0, 1fr);
  height: 100%;
  background: #000000;
`;

export const ShellMain = styled.div`
  display: flex;
  flex-direction: column;
  flex: 1;
  min-width: 0;
  min-height: 0;
`;

export const ShellHeader = styled.header`
  display: flex;
  align-items: center;
  gap: ${(props) => props.$gap || '12px'};
  padding: ${(props) => props.$padding};
  border-bottom: 1px solid var(--color-border);
  h1 {
    flex: 1 1 auto;
    min-width: 0;
    margin: 0;
    font: var(--font-bold);
    font-size: ${(props) => props.$titleSize};
    overflow: hidden;
    text-overflow: ellipsis;
    white-space: nowrap;
  }
`;

// The id of the content area, the target of "Skip to content".
export const CONTENT_ID = 'tarnwick-content';

// The content area scrolls on its own, so it takes the keyboard focus too:
// a page without controls can still be scrolled from the keyboard.
export const ShellContent = styled.main.attrs({ id: CONTENT_ID, tabIndex: 0 })`
  flex: 1;
  min-height: 0;
  padding: ${(props) => props.$padding};
  overflow-y: auto;
  touch-action: pan-x pan-y;
  &:focus { outline: none; }
  &:focus-visible { outline: 2px solid #7c5cff; outline-offset: -2px; }
`;
