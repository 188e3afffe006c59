// A one-line notice beside the control that caused it: `tone` "error"
// (red), "success" (green) or "info".
import styled from 'styled-components';

const colours = { error: 'var(--color-danger)', success: '#30d158', info: '#64d2ff' };

const Box = styled.p`
  margin: 0 0 14px;
  padding: 10px 14px;
  border-radius: var(--radius-control);
  border: 1px solid color-mix(in srgb, var(--notice-colour) 45%, transparent);
  background: color-mix(in srgb, var(--notice-colour) 12%, transparent);
  color: var(--notice-colour);
  font: var(--font-proTextMedium);
  font-size: 14px;
  overflow-wrap: anywhere;
`;

export default function Notice({ tone = 'info', children }) {
  if (!children) return null;
  return (
    <Box role={tone === 'error' ? 'alert' : 'status'} data-tone={tone} style={{ '--notice-colour': colours[tone] || colours.info }}>
      {children}
    </Box>
  );
}
