// Figures of a memory in two columns: the value over its caption. The
// memory map's side panel shows large values; `$compact` keeps them at text
// size, as the detail's item cards do.
import styled from 'styled-components';

const FigurePairs = styled.dl`
  display: grid;
  grid-template-columns: 1fr 1fr;
  gap: 10px 14px;
  margin: 0;
  div { min-width: 0; }
  dt {
    font: ${({ $compact }) => ($compact ? 'var(--font-proTextSemiBold)' : 'var(--font-semiBold)')};
    font-size: ${({ $compact }) => ($compact ? '14px' : '20px')};
    overflow-wrap: anywhere;
  }
  dd { margin: 2px 0 0; color: var(--color-text-muted); font-size: 12px; }
`;

export default FigurePairs;
