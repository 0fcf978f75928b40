// The one animation loop of the mascot: a single requestAnimationFrame
// callback serves every figure and game on screen, and runs only while one
// is subscribed and the page is visible.
type FrameListener = (time: number) => void;

const listeners = new Set<FrameListener>();
let handle = 0;
let watching = false;

function tick(time: number): void {
  handle = 0;
  for (const listener of [...listeners]) listener(time);
  schedule();
}

function schedule(): void {
  if (handle !== 0 || listeners.size === 0 || document.hidden) return;
  handle = requestAnimationFrame(tick);
}

function onVisibility(): void {
  if (document.hidden && handle !== 0) {
    cancelAnimationFrame(handle);
    handle = 0;
  } else schedule();
}

export function onFrame(listener: FrameListener): () => void {
  if (!watching) {
    watching = true;
    document.addEventListener("visibilitychange", onVisibility);
  }
  listeners.add(listener);
  schedule();
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && handle !== 0) {
      cancelAnimationFrame(handle);
      handle = 0;
    }
  };
}

export const loopRunning = () => handle !== 0;
