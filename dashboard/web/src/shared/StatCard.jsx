// A figure with its label: the value large, in one of the gradient
// variants, an optional caption under it; "..." stands for the value while
// its data loads.
import styled from 'styled-components';

export const STAT_VARIANTS = Object.freeze({
  intelligence: 'linear-gradient(100deg, #d640af, #7c5cff 55%, #40b4ff)',
  siri: 'linear-gradient(100deg, #ff5fa2, #bf5af2 50%, #64d2ff)',
  ocean: 'linear-gradient(100deg, #64d2ff, #0a84ff 60%, #5e5ce6)',
  sunrise: 'linear-gradient(100deg, #ff9f0a, #ff6a3d 55%, #ff375f)',
  blush: 'linear-gradient(100deg, #ff375f, #ff5fa2 60%, #bf5af2)',
  aurora: 'linear-gradient(100deg, #30d158, #64d2ff 55%, #6e6cff)',
  metal: 'linear-gradient(100deg, #f2f2f7, #8e8e93 60%, #d1d1d6)',
});

const Card = styled.div`
  min-width: 0;
  padding: 18px 20px;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  background: var(--color-surface);
  h3 {
    margin: 0;
    color: var(--color-text-muted);
    font: var(--font-proTextMedium);
    font-size: 13px;
  }
  p { margin: 0; }
`;

const Value = styled.p`
  margin: 6px 0 4px !important;
  font: var(--font-bold);
  font-size: 34px;
  line-height: 1.15;
  background: var(--stat-gradient);
  -webkit-background-clip: text;
  background-clip: text;
  color: transparent;
  overflow-wrap: anywhere;
`;

const Caption = styled.p`
  color: var(--color-text-muted);
  font: var(--font-proText);
  font-size: 13px;
`;

export default function StatCard({ label, value, variant = 'intelligence', caption, loading = false }) {
  const gradient = STAT_VARIANTS[variant] || STAT_VARIANTS.intelligence;
  return (
    <Card role="group" aria-label={label} data-variant={variant}>
      <h3>{label}</h3>
      <Value style={{ '--stat-gradient': gradient }} data-stat-value="">{loading ? '...' : value}</Value>
      {caption ? <Caption>{caption}</Caption> : null}
    </Card>
  );
}
