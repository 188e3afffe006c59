// A form's fields one under another, evenly spaced.
import styled from 'styled-components';

const FormStack = styled.div`
  display: grid;
  gap: 16px;
  min-width: 0;
  > p[role='alert'] { margin: -8px 0 0; color: var(--color-danger); font: var(--font-proTextMedium); font-size: 13px; }
`;

export default FormStack;
