// Root component of the dashboard: the browser router with everything under
// "/dashboard" inside the layout shell; any other path ("/", "/login" once
// signed in, unknown paths) is replaced by "/dashboard".
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import ExperienceShell from './shell/ExperienceShell.jsx';
import { DASHBOARD } from './shell/navigation.js';

export default function TarnwickApp() {
  return (
    <BrowserRouter>
      <Routes>
        <Route path={`${DASHBOARD}/*`} element={<ExperienceShell />} />
        <Route path="*" element={<Navigate to={DASHBOARD} replace />} />
      </Routes>
    </BrowserRouter>
  );
}
