// One secret shown once: its label, the value as selectable text and a copy
// button. The result line appears only once the clipboard has answered:
// `copiedMessage` when it took the value, else the refusal, and the value
// stays on screen to be selected by hand. The value lives only in the
// caller's state; nothing here keeps or logs it.
import { useState } from 'react';
import styled from 'styled-components';
import Button from '../kit/Button.jsx';
import { COPY_REFUSED, copyToClipboard } from './clipboard.js';

const Row = styled.div`
  display: grid;
  gap: 8px;
  padding: 14px 16px;
  border: 1px solid var(--color-border);
  border-radius: 14px;
  background: var(--color-surface-raised);
  h3 { margin: 0; font: var(--font-proTextSemiBold); font-size: 13px; color: var(--color-text-muted); }
  > div { display: flex; align-items: center; gap: 10px; min-width: 0; }
  code {
    flex: 1;
    min-width: 0;
    font-family: ui-monospace, SFMono-Regular, Menlo, monospace;
    font-size: 13px;
    overflow-wrap: anywhere;
    user-select: all;
    -webkit-user-select: all;
  }
  p { margin: 0; font: var(--font-proTextMedium); font-size: 13px; }
  p[data-copied='false'] { color: var(--color-danger); }
`;

export default function SecretRow({ label, value, copyLabel = 'Copy', copiedMessage }) {
  const [result, setResult] = useState(null);
  const copy = async () => {
    setResult(null);
    setResult(await copyToClipboard(value));
  };
  return (
    <Row role="group" aria-label={label}>
      <h3>{label}</h3>
      <div>
        <code data-secret="">{value}</code>
        <Button onClick={copy}>{copyLabel}</Button>
      </div>
      {result === null ? null : (
        <p role={result ? 'status' : 'alert'} data-copied={result ? 'true' : 'false'}>{result ? copiedMessage : COPY_REFUSED}</p>
      )}
    </Row>
  );
}
