// Shown instead of the application when the browser keeps no cookies.
import { useEffect } from 'react';
import styled from 'styled-components';
import Button from './kit/Button.jsx';
import { hideBootLoader } from './kit/bootLoader.js';

const Centre = styled.main`
  display: flex;
  flex-direction: column;
  align-items: center;
  justify-content: center;
  gap: 14px;
  height: 100%;
  padding: 24px;
  text-align: center;
  h1 { margin: 0; font: var(--font-bold); font-size: 26px; }
  p { max-width: 460px; margin: 0 0 6px; color: var(--color-text-muted); line-height: 1.5; }
`;

export default function CookiesRequired() {
  useEffect(() => hideBootLoader(), []);
  return (
    <Centre>
      <h1>Cookies are required</h1>
      <p>Tarnwick keeps you securely signed in with cookies. Please enable cookies for this site in your browser settings, then reload the page.</p>
      <Button onClick={() => window.location.reload()}>Reload</Button>
    </Centre>
  );
}
