// Mounts the layout of the current experience, and only that one: each
// layout is its own module, loaded when first chosen. A change of experience
// unmounts the old layout (and its workspace data) and mounts the new one
// on the same path. The workspace data is asked for while the layout's
// module is still on its way.
import { Suspense } from 'react';
import { useExperience } from '../kit/useExperience.js';
import AdminWorkspaceProvider from '../shared/AdminWorkspaceProvider.jsx';
import { layoutModules } from './firstScreen.js';
import { moduleView } from './moduleViews.jsx';

const layouts = Object.fromEntries(Object.entries(layoutModules).map(([experience, load]) => [experience, moduleView(load)]));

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
