// The arrangement of a page's blocks: a column of sections, and grids of
// cards that wrap on narrow screens.
import styled from 'styled-components';

export const PageStack = styled.div`
  display: grid;
  gap: 20px;
  min-width: 0;
  max-width: 1180px;
`;

// `$min`: the narrowest a card may get before the grid wraps.
export const CardGrid = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(${(props) => props.$min || '200px'}, 1fr));
  gap: 14px;
  min-width: 0;
`;

// A line of text under a section's content: muted, or in the danger colour
// for `$error`.
export const MessageLine = styled.p`
  margin: 10px 0 0;
  font: var(--font-proTextMedium);
  font-size: 14px;
  color: ${(props) => (props.$error ? 'var(--color-danger)' : 'var(--color-text-muted)')};
  overflow-wrap: anywhere;
`;

// A figure in large type over lines of text (`p[data-muted]` for the quiet
// ones) and an optional link.
export const FigureBlock = styled.div`
  display: grid;
  gap: 8px;
  strong { font: var(--font-bold); font-size: 40px; line-height: 1.1; }
  p { margin: 0; font: var(--font-proText); font-size: 14px; line-height: 1.5; }
  p[data-muted] { color: var(--color-text-muted); }
  a { color: #64d2ff; font: var(--font-proTextMedium); font-size: 14px; }
`;

// A form beside its preview (the preview goes under it on narrow screens);
// an `aside` child is drawn as the preview's panel.
export const WithPreview = styled.div`
  display: grid;
  grid-template-columns: minmax(0, 1fr) minmax(220px, 320px);
  gap: 20px;
  align-items: start;
  @media (max-width: 900px) { grid-template-columns: minmax(0, 1fr); }
  > aside {
    padding: 16px 18px;
    border: 1px solid var(--color-border);
    border-radius: var(--radius-card);
    background: var(--color-surface-raised);
    font-size: 14px;
  }
`;
