// What every layout shell does while mounted: the `tarnwick-admin-active`
// class on the html element, and the boot loader hidden after its first render.
import { useEffect } from 'react';
import { hideBootLoader } from '../kit/bootLoader.js';

export const ADMIN_ACTIVE_CLASS = 'tarnwick-admin-active';

export function useShellMount() {
  useEffect(() => {
    const classes = document.documentElement.classList;
    classes.add(ADMIN_ACTIVE_CLASS);
    hideBootLoader();
    return () => classes.remove(ADMIN_ACTIVE_CLASS);
  }, []);
}
