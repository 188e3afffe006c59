// Numbered step tabs: a finished step shows a tick and can be reopened,
// later steps cannot be chosen. steps: [label]; `current` is an index.
import styled from 'styled-components';
import Icon from './Icon.jsx';

const Row = styled.ol`
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
  margin: 0 0 18px;
  padding: 0;
  list-style: none;
  button {
    display: inline-flex;
    align-items: center;
    gap: 8px;
    min-height: 34px;
    padding: 0 12px;
    border-radius: 999px;
    border: 1px solid var(--color-border);
    background: var(--color-surface);
    color: var(--color-text-muted);
    font: var(--font-proTextMedium);
    font-size: 13px;
  }
  button[aria-current='step'] { color: var(--color-base-text-color); border-color: var(--color-accent); }
  button:disabled { opacity: 0.6; }
  b {
    display: inline-grid;
    place-items: center;
    width: 20px;
    height: 20px;
    border-radius: 50%;
    background: var(--color-surface-raised);
    font-size: 11px;
  }
`;

export default function StepTabs({ steps, current, onChoose, label = 'Steps' }) {
  return (
    <Row aria-label={label}>
      {steps.map((step, index) => {
        const finished = index < current;
        return (
          <li key={step}>
            <button type="button" aria-current={index === current ? 'step' : undefined} disabled={index > current}
              data-finished={finished ? 'true' : 'false'} onClick={() => finished && onChoose(index)}>
              <b aria-hidden="true">{finished ? <Icon name="tick" size={12} /> : index + 1}</b>
              {step}
            </button>
          </li>
        );
      })}
    </Row>
  );
}
