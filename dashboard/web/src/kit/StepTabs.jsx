// Numbered step tabs: a finished step shows a tick and can be reopened,
// later steps cannot be chosen. steps: [label]; `current` is an index;
// onChoose(index) reopens a finished step.
import styled from 'styled-components';

const Row = styled.ol`
  display: flex;
  flex-wrap: wrap;
  gap: 10px;
  margin: 0 0 18px;
  padding: 0;
  list-style: none;
  button {
    display: flex;
    align-items: center;
    gap: 10px;
    padding: 8px 14px 8px 8px;
    border-radius: 999px;
    border: 1px solid var(--color-border);
    background: var(--color-surface-raised);
    color: var(--color-text-muted);
    font: var(--font-proTextMedium);
    font-size: 14px;
  }
  button[aria-current='step'] { color: var(--color-base-text-color); border-color: var(--color-accent); }
  button:disabled { opacity: 0.55; }
  b {
    display: inline-grid;
    place-items: center;
    width: 26px;
    height: 26px;
    border-radius: 50%;
    background: var(--color-surface);
    font: var(--font-proTextSemiBold);
    font-size: 13px;
  }
  button[data-done='true'] b { background: #30d158; color: #000000; }
`;

export default function StepTabs({ steps, current, onChoose, label = 'Steps' }) {
  return (
    <Row aria-label={label}>
      {steps.map((step, index) => {
        const done = index < current;
        return (
          <li key={step}>
            <button type="button" data-done={done ? 'true' : 'false'} aria-current={index === current ? 'step' : undefined}
              disabled={index > current} onClick={done ? () => onChoose(index) : undefined}>
              <b aria-hidden="true">{done ? '✓' : index + 1}</b>
              {step}
            </button>
          </li>
        );
      })}
    </Row>
  );
}
