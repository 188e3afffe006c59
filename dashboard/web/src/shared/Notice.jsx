// A one-line notice in a tone: "success" (green), "danger" (red) or "info".
// Errors are announced as alerts, the others as status messages.
import styled from 'styled-components';

const TONES = {
  success: '#30d158',
  danger: '#ff375f',
  info: '#64d2ff',
};

const Box = styled.div`
  padding: 12px 16px;
  border-radius: 14px;
  border: 1px solid color-mix(in srgb, var(--notice-colour) 45%, transparent);
  background: color-mix(in srgb, var(--notice-colour) 12%, transparent);
  color: var(--color-base-text-color);
  font: var(--font-proTextMedium);
  font-size: 14px;
  line-height: 1.45;
  overflow-wrap: anywhere;
`;

export default function Notice({ tone = 'info', children, ...rest }) {
  return (
    <Box role={tone === 'danger' ? 'alert' : 'status'} data-tone={tone}
      style={{ '--notice-colour': TONES[tone] || TONES.info }} {...rest}>
      {children}
    </Box>
  );
}
