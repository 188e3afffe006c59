// Root component of the dashboard. It owns the browser router; the pages hang
// below it under "/dashboard", and every other path lands on the workspace.
import { useEffect } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import styled, { createGlobalStyle } from 'styled-components';

const GlobalStyle = createGlobalStyle`
  html, body, #tarnwick-root {
    font-family: "Inter-Regular", system-ui, sans-serif;
    font-size: 15px;
  }
`;

const Shell = styled.main`
  display: flex;
  flex-direction: column;
  align-items: center;
  justify-content: center;
  gap: 8px;
  height: 100%;
  color: #ffffff;
`;

const Brand = styled.h1`
  margin: 0;
  font: 28px "Inter-Bold", system-ui, sans-serif;
`;

const Tagline = styled.p`
  margin: 0;
  font-family: "Nunito-Medium", system-ui, sans-serif;
  opacity: 0.7;
`;

function Workspace() {
  return (
    <Shell>
      <Brand>Tarnwick</Brand>
      <Tagline>Your local workspace</Tagline>
    </Shell>
  );
}

export default function TarnwickApp({ onReady }) {
  useEffect(() => {
    if (onReady) onReady();
  }, [onReady]);
  return (
    <BrowserRouter>
      <GlobalStyle />
      <Routes>
        <Route path="/dashboard/*" element={<Workspace />} />
        <Route path="*" element={<Navigate to="/dashboard" replace />} />
      </Routes>
    </BrowserRouter>
  );
}
