// The boot loader of the page: hidden two animation frames after the first
// screen has rendered, removed once it has faded out.
export const BOOT_LOADER_FADE_MS = 400;

let hidden = false;

export function hideBootLoader() {
  if (hidden) return;
  hidden = true;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const loader = document.getElementById('tarnwick-boot-loader');
    if (!loader) return;
    loader.classList.add('tarnwick-boot-hide');
    setTimeout(() => loader.remove(), BOOT_LOADER_FADE_MS);
  }));
}
