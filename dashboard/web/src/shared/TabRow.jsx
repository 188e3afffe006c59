// A row of tabs: `tabs` is [{key, label, disabled}], `current` the chosen
// key, and onChoose(key) is called when another is pressed (a disabled tab
// does nothing). The row is named by
// `label` for assistive tools.
import styled from 'styled-components';

const Row = styled.div`
  display: inline-flex;
  flex-wrap: wrap;
  gap: 4px;
  padding: 4px;
  max-width: 100%;
  width: fit-content;
  border-radius: 14px;
  border: 1px solid var(--color-border);
  background: var(--color-surface);
  button {
    min-height: 32px;
    padding: 0 14px;
    border: 0;
    border-radius: 10px;
    background: transparent;
    color: var(--color-text-muted);
    font: var(--font-proTextMedium);
    font-size: 14px;
  }
  button[aria-selected='true'] { background: var(--color-surface-raised); color: var(--color-base-text-color); }
`;

export default function TabRow({ label, tabs, current, onChoose }) {
  return (
    <Row role="tablist" aria-label={label}>
      {tabs.map((tab) => (
        <button key={tab.key} type="button" role="tab" aria-selected={tab.key === current ? 'true' : 'false'}
          disabled={Boolean(tab.disabled)} onClick={() => onChoose(tab.key)}>{tab.label}</button>
      ))}
    </Row>
  );
}
