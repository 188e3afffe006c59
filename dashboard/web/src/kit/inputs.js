// The kit's text fields, text areas and choice lists.
import styled, { css } from 'styled-components';

const control = css`
  width: 100%;
  min-height: 40px;
  padding: 9px 12px;
  border-radius: var(--radius-control);
  border: 1px solid var(--color-border);
  background: var(--color-surface);
  color: var(--color-base-text-color);
  font: var(--font-proText);
  font-size: 14px;
  &:focus { outline: none; border-color: var(--color-accent); }
  &:read-only { opacity: 0.75; }
`;

export const TextInput = styled.input`${control}`;

export const TextArea = styled.textarea`
  ${control}
  min-height: 96px;
  resize: vertical;
  line-height: 1.45;
`;

export const Select = styled.select`${control}`;
