// Mounts the layout of the current experience, and only that one: each
// layout is its own module, loaded when first chosen. A change of experience
// unmounts the old layout (and its workspace data) and mounts the new one
// on the same path.
import { lazy, Suspense } from 'react';
import { useExperience } from '../kit/useExperience.js';
import AdminWorkspaceProvider from '../shared/AdminWorkspaceProvider.jsx';

const layouts = {
  desktop: lazy(() => import('./DesktopLayout.jsx')),
  tablet: lazy(() => import('./TabletLayout.jsx')),
  phone: lazy(() => import('./PhoneLayout.jsx')),
};

export default function ExperienceShell() {
  const { device } = useExperience();
  const Layout = layouts[device.experience];
  return (
    <Suspense fallback={null}>
      <AdminWorkspaceProvider key={device.experience}>
        <Layout />
      </AdminWorkspaceProvider>
    </Suspense>
  );
}
