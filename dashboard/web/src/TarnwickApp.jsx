// Root component of the dashboard: the browser router with everything under
// "/dashboard" inside the layout shell; any other path ("/", "/login" once
// signed in, unknown paths) is replaced by "/dashboard".
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import { hideBootLoader } from './kit/bootLoader.js';
import ErrorBoundary from './kit/ErrorBoundary.jsx';
import ExperienceShell from './shell/ExperienceShell.jsx';
import { DASHBOARD } from './shared/paths.js';

// When the layout itself cannot be loaded, the page says what the boot says.
const unreachable = <p style={{ margin: 0, padding: 24 }}>Unable to reach your Tarnwick server. Reload to try again.</p>;

export default function TarnwickApp() {
  return (
    <ErrorBoundary fallback={unreachable} onError={hideBootLoader}>
      <BrowserRouter>
        <Routes>
          <Route path={`${DASHBOARD}/*`} element={<ExperienceShell />} />
          <Route path="*" element={<Navigate to={DASHBOARD} replace />} />
        </Routes>
      </BrowserRouter>
    </ErrorBoundary>
  );
}
