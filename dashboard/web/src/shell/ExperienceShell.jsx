// Mounts the layout of the current experience, and only that one: each
// layout is its own module, loaded when first chosen. A change of experience
// unmounts the old layout (and its workspace data) and mounts the new one
// on the same path. The workspace data is asked for while the layout's
// module is still on its way.
import { lazy, Suspense } from 'react';
import { deviceSnapshot } from '../kit/runtime.js';
import { useExperience } from '../kit/useExperience.js';
import AdminWorkspaceProvider from '../shared/AdminWorkspaceProvider.jsx';
import { preloadPage } from './routes.js';

const layoutModules = {
  desktop: () => import('./DesktopLayout.jsx'),
  tablet: () => import('./TabletLayout.jsx'),
  phone: () => import('./PhoneLayout.jsx'),
};
const layouts = Object.fromEntries(Object.entries(layoutModules).map(([experience, load]) => [experience, lazy(load)]));

// Asks for the modules of the first screen (the current layout and the
// page of the current path) before the application renders, so they
// download while it starts. The browser loads each module once, however
// often it is imported; a failure is left to the layout's own loading.
export function preloadFirstScreen(pathname = globalThis.window?.location?.pathname ?? '') {
  const { experience } = deviceSnapshot().device;
  layoutModules[experience]?.().catch(() => {});
  preloadPage(pathname, experience);
}

export default function ExperienceShell() {
  const { device } = useExperience();
  const Layout = layouts[device.experience];
  return (
    <AdminWorkspaceProvider key={device.experience}>
      <Suspense fallback={null}>
        <Layout />
      </Suspense>
    </AdminWorkspaceProvider>
  );
}
