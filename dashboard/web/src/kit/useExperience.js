// The device record and resize phase for components; re-renders on change.
import { useSyncExternalStore } from 'react';
import { deviceSnapshot, subscribeDevice } from './runtime.js';

export function useExperience() {
  return useSyncExternalStore(subscribeDevice, deviceSnapshot);
}

// Whether tables show cards instead of rows: on the phone layout, and on the
// tablet layout in portrait.
export function useCardRows() {
  const { device } = useExperience();
  return device.experience === 'phone' || (device.experience === 'tablet' && device.orientation === 'portrait');
}
