// The kit's button: a rounded control with the gradient border the admin
// shells animate (class `tw-button`); `quiet` drops the border.
import styled from 'styled-components';

const StyledButton = styled.button`
  display: inline-flex;
  align-items: center;
  justify-content: center;
  gap: 8px;
  min-height: 36px;
  padding: 0 14px;
  border-radius: var(--radius-control);
  border: 1px solid var(--color-border);
  background: var(--color-surface-raised);
  color: var(--color-base-text-color);
  font: var(--font-medium);
  font-size: 14px;
  white-space: nowrap;
  &[data-quiet='true'] {
    border-color: transparent;
    background: transparent;
    animation: none;
  }
  &:hover:not(:disabled) { filter: brightness(1.18); }
`;

export default function Button({ quiet = false, className = '', type = 'button', ...props }) {
  return <StyledButton type={type} data-quiet={quiet ? 'true' : 'false'} className={`tw-button ${className}`.trim()} {...props} />;
}
