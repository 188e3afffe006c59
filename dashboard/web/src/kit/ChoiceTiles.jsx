// A row of tiles of which one (or, with `multiple`, several) is chosen:
// each a button with a label, an optional line and an optional accent colour.
// options: [{ value, label, line, colour, title, disabled }]. `label` names
// the group; `shownLabel` also puts it above the tiles, like a field's.
import styled from 'styled-components';

const Row = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(${(props) => props.$min}, 1fr));
  gap: 10px;
`;

const Tile = styled.button`
  display: flex;
  flex-direction: column;
  align-items: flex-start;
  gap: 4px;
  min-height: 44px;
  padding: 10px 12px;
  text-align: left;
  border-radius: var(--radius-control);
  border: 1px solid var(--color-border);
  background: var(--color-surface);
  color: var(--color-base-text-color);
  font: var(--font-proTextMedium);
  font-size: 14px;
  &[aria-pressed='true'] {
    border-color: var(--tile-colour, var(--color-accent));
    background: color-mix(in srgb, var(--tile-colour, var(--color-accent)) 16%, var(--color-surface));
  }
  span { font: var(--font-proText); font-size: 12px; color: var(--color-text-muted); }
`;

const Labelled = styled.div`
  display: grid;
  gap: 6px;
  min-width: 0;
  > span { font: var(--font-proTextMedium); font-size: 13px; color: var(--color-text-muted); }
`;

export default function ChoiceTiles({ label, shownLabel = false, options, value, onChange, multiple = false, minWidth = '160px' }) {
  const chosen = (option) => (multiple ? Array.isArray(value) && value.includes(option.value) : value === option.value);
  const row = (
    <Row role="group" aria-label={label} $min={minWidth}>
      {options.map((option) => (
        <Tile key={option.value} type="button" aria-pressed={chosen(option) ? 'true' : 'false'} title={option.title}
          disabled={option.disabled} style={option.colour ? { '--tile-colour': option.colour } : undefined}
          onClick={() => onChange(option.value)}>
          {option.label}
          {option.line ? <span>{option.line}</span> : null}
        </Tile>
      ))}
    </Row>
  );
  if (!shownLabel) return row;
  return <Labelled><span aria-hidden="true">{label}</span>{row}</Labelled>;
}
