// What every layout shell does while mounted: the `tarnwick-admin-active`
// class on the html element, and the boot loader hidden after its first render.
import { useLayoutEffect } from 'react';
import { hideBootLoader } from '../kit/bootLoader.js';

export const ADMIN_ACTIVE_CLASS = 'tarnwick-admin-active';

// A layout effect: the two frames before the loader fades count from the
// moment the layout is in the document, not from a later effect pass.
export function useShellMount() {
  useLayoutEffect(() => {
    const classes = document.documentElement.classList;
    classes.add(ADMIN_ACTIVE_CLASS);
    hideBootLoader();
    return () => classes.remove(ADMIN_ACTIVE_CLASS);
  }, []);
}
