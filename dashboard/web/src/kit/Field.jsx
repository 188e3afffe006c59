// Labelled form controls: a text input, a text area and a choice, each with
// its label above it and an optional hint under it.
import { useId } from 'react';
import styled from 'styled-components';

const Wrap = styled.div`
  display: grid;
  gap: 6px;
  min-width: 0;
  label { font: var(--font-proTextMedium); font-size: 13px; color: var(--color-text-muted); }
  input, textarea, select {
    width: 100%;
    min-width: 0;
    padding: 9px 12px;
    border-radius: var(--radius-control);
    border: 1px solid var(--color-border);
    background: var(--color-surface-raised);
    color: var(--color-base-text-color);
    font: var(--font-proText);
    font-size: 14px;
    outline: none;
  }
  input, select { height: 38px; }
  textarea { resize: vertical; line-height: 1.45; }
  input:focus, textarea:focus, select:focus { border-color: var(--color-accent); }
  input[readonly] { color: var(--color-text-muted); }
  small { color: var(--color-text-muted); font: var(--font-proText); font-size: 12px; }
`;

function Labelled({ label, hint, children }) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  return (
    <Wrap>
      <label htmlFor={id}>{label}</label>
      {children({ id, 'aria-describedby': hintId })}
      {hint ? <small id={hintId}>{hint}</small> : null}
    </Wrap>
  );
}

// onChange receives the new text.
export function TextField({ label, hint, value, onChange, type = 'text', ...props }) {
  return (
    <Labelled label={label} hint={hint}>
      {(ids) => <input {...ids} type={type} value={value} onChange={(event) => onChange?.(event.target.value)} {...props} />}
    </Labelled>
  );
}

export function TextArea({ label, hint, value, onChange, height = 96, ...props }) {
  return (
    <Labelled label={label} hint={hint}>
      {(ids) => <textarea {...ids} value={value} style={{ height }} onChange={(event) => onChange?.(event.target.value)} {...props} />}
    </Labelled>
  );
}

// options: [{value, label}]; onChange receives the chosen value.
export function SelectField({ label, hint, value, onChange, options, ...props }) {
  return (
    <Labelled label={label} hint={hint}>
      {(ids) => (
        <select {...ids} value={value} onChange={(event) => onChange?.(event.target.value)} {...props}>
          {options.map((option) => <option key={option.value} value={option.value}>{option.label}</option>)}
        </select>
      )}
    </Labelled>
  );
}
