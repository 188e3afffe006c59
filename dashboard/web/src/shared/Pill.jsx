// A small rounded label in one colour (its border and tint), the text in a
// lighter shade of it so that it stays readable; the text is shown as it is.
import styled from 'styled-components';
import { pillTextColour } from './colour.js';

const Shape = styled.span`
  display: inline-flex;
  align-items: center;
  max-width: 100%;
  padding: 2px 10px;
  border-radius: 999px;
  border: 1px solid color-mix(in srgb, var(--pill-colour) 45%, transparent);
  background: color-mix(in srgb, var(--pill-colour) 14%, transparent);
  color: var(--pill-text);
  font: var(--font-proTextMedium);
  font-size: 12px;
  white-space: nowrap;
  overflow: hidden;
  text-overflow: ellipsis;
`;

export default function Pill({ colour = '#8e8e93', children, ...rest }) {
  return <Shape style={{ '--pill-colour': colour, '--pill-text': pillTextColour(colour) }} {...rest}>{children}</Shape>;
}
