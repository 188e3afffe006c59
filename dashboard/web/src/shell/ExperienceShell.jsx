// Mounts the layout of the current experience, and only that one: each
// layout is its own module, loaded when first chosen. A change of experience
// unmounts the old layout (and its workspace data) and mounts the new one
// on the same path. The workspace data is asked for while the layout's
// module is still on its way.
import { Suspense } from 'react';
import { deviceSnapshot } from '../kit/runtime.js';
import { useExperience } from '../kit/useExperience.js';
import AdminWorkspaceProvider from '../shared/AdminWorkspaceProvider.jsx';
import { loadModule, moduleView } from './moduleViews.jsx';
import { preloadPage } from './routes.js';

const layoutModules = {
  desktop: () => import('./DesktopLayout.jsx'),
  tablet: () => import('./TabletLayout.jsx'),
  phone: () => import('./PhoneLayout.jsx'),
};
const layouts = Object.fromEntries(Object.entries(layoutModules).map(([experience, load]) => [experience, moduleView(load)]));

// Asks for the modules of the first screen (the current layout and the
// page of the current path), so they download while the application
// starts; resolves once both have settled, and the first render then needs
// no second pass. A failure is left to the layout or page to report.
export function preloadFirstScreen(pathname = globalThis.window?.location?.pathname ?? '') {
  const { experience } = deviceSnapshot().device;
  const layout = layoutModules[experience] ? loadModule(layoutModules[experience]).catch(() => {}) : Promise.resolve();
  return Promise.all([layout, preloadPage(pathname, experience)]);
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
