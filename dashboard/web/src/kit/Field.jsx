// A labelled form field: the label above its control, an optional hint and
// an optional message (the path check, for instance) under it. The control
// is the child; `htmlFor` ties the label to it.
import styled from 'styled-components';

const Box = styled.div`
  display: flex;
  flex-direction: column;
  gap: 6px;
  margin: 0 0 16px;
  > label, > span.field-label { font: var(--font-proTextMedium); font-size: 13px; color: var(--color-text-muted); }
  > p { margin: 0; font-size: 12px; color: var(--color-text-muted); }
  > p[role='alert'] { color: var(--color-danger); }
`;

export default function Field({ label, htmlFor, hint, message, children }) {
  return (
    <Box>
      {htmlFor ? <label htmlFor={htmlFor}>{label}</label> : <span className="field-label">{label}</span>}
      {children}
      {hint ? <p>{hint}</p> : null}
      {message ? <p role="alert">{message}</p> : null}
    </Box>
  );
}
