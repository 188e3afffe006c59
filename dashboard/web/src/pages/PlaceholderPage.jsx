// Stands in for a page that is not built yet, naming it.
import styled from 'styled-components';

const Panel = styled.section`
  padding: 28px;
  border: 1px dashed var(--color-border);
  border-radius: var(--radius-card);
  background: var(--color-surface);
  h2 { margin: 0 0 6px; font: var(--font-semiBold); font-size: 20px; }
  p { margin: 0; color: var(--color-text-muted); }
`;

export default function PlaceholderPage({ pageName }) {
  return (
    <Panel data-placeholder-page={pageName}>
      <h2>{pageName}</h2>
      <p>This page is on its way.</p>
    </Panel>
  );
}
