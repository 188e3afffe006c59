// The body of a record editor: its loading line or load error while the
// record is read, else the form beside its preview.
import styled from 'styled-components';
import Notice from '../../shared/Notice.jsx';
import { WithPreview } from '../../shared/PageLayout.js';

const Status = styled.p`
  margin: 0;
  color: var(--color-text-muted);
`;

export default function EditorFrame({ load, editing, ready, loadingText, preview, children }) {
  if (editing && load.error) return <Notice tone="danger">{load.error}</Notice>;
  if (!ready) return <Status role="status">{loadingText}</Status>;
  return (
    <WithPreview>
      <div>{children}</div>
      {preview ? <aside>{preview}</aside> : null}
    </WithPreview>
  );
}
