// An on/off switch: a button with the switch role whose text says "On" or
// "Off". `label` is its accessible name; onChange receives the new state.
import styled from 'styled-components';

const SwitchButton = styled.button`
  min-width: 64px;
  min-height: 32px;
  border-radius: 999px;
  border: 1px solid var(--color-border);
  background: var(--color-surface-raised);
  &[aria-checked='true'] { background: #30d158; color: #000; }
`;

export default function Switch({ checked, onChange, label, disabled = false }) {
  return (
    <SwitchButton type="button" role="switch" aria-checked={checked ? 'true' : 'false'} aria-label={label}
      disabled={disabled} onClick={() => onChange?.(!checked)}>{checked ? 'On' : 'Off'}</SwitchButton>
  );
}
