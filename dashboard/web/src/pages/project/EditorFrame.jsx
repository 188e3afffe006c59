// The body of a record editor: its loading line or load error while the
// record is read, else the form beside its preview.
import styled from 'styled-components';
import Notice from '../../shared/Notice.jsx';

const Layout = styled.div`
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

const Status = styled.p`
  margin: 0;
  color: var(--color-text-muted);
`;

export default function EditorFrame({ load, editing, ready, loadingText, preview, children }) {
  if (editing && load.error) return <Notice tone="danger">{load.error}</Notice>;
  if (!ready) return <Status role="status">{loadingText}</Status>;
  return (
    <Layout>
      <div>{children}</div>
      {preview ? <aside>{preview}</aside> : null}
    </Layout>
  );
}
