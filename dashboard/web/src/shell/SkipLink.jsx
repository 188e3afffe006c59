// "Skip to content": the first thing a keyboard reaches in every shell,
// hidden until focused. It moves the focus to the page's content area (the
// page has a base address, so a plain "#" link would leave the page).
import styled from 'styled-components';
import { CONTENT_ID } from './ShellFrame.js';

const Link = styled.a`
  position: fixed;
  z-index: 2147483000;
  top: 8px;
  left: 8px;
  padding: 10px 16px;
  border-radius: 10px;
  background: #ffffff;
  color: #000000;
  font: var(--font-proTextSemiBold);
  font-size: 14px;
  transform: translateY(-200%);
  &:focus { transform: none; outline: 2px solid #7c5cff; outline-offset: 2px; }
`;

export default function SkipLink() {
  return (
    <Link
      href={`#${CONTENT_ID}`}
      onClick={(event) => {
        event.preventDefault();
        document.getElementById(CONTENT_ID)?.focus();
      }}
    >
      Skip to content
    </Link>
  );
}
