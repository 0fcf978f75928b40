// The one animation loop of the mascot: a single requestAnimationFrame
// callback serves every figure and game on screen, and runs only while one
// is subscribed and the page is visible. A listener may ask for frames no
// more often than every `everyMs` (the figure's slow wobble needs about ten
// a second, the game every frame): between the frames it needs, the loop
// waits on a timer and asks for no frame, so an idle page is not made to
// draw at the display's rate.
type FrameListener = (time: number) => void;

interface Subscription {
  listener: FrameListener;
  everyMs: number;
  last: number;
}

const subscriptions = new Set<Subscription>();
let frame = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let watching = false;

function tick(time: number): void {
  frame = 0;
  for (const s of [...subscriptions]) {
    // A frame a little early (the display's beat) still counts.
    if (time - s.last < s.everyMs - 8) continue;
    s.last = time;
    s.listener(time);
  }
  schedule();
}

function schedule(): void {
  if (frame !== 0 || timer !== null || subscriptions.size === 0 || document.hidden) return;
  const now = performance.now();
  let wait = Infinity;
  for (const s of subscriptions) wait = Math.min(wait, s.last + s.everyMs - now);
  if (wait <= 16) {
    frame = requestAnimationFrame(tick);
    return;
  }
  timer = setTimeout(() => {
    timer = null;
    schedule();
  }, wait - 16);
}

function stop(): void {
  if (frame !== 0) cancelAnimationFrame(frame);
  if (timer !== null) clearTimeout(timer);
  frame = 0;
  timer = null;
}

function onVisibility(): void {
  if (document.hidden) stop();
  else schedule();
}

export function onFrame(listener: FrameListener, everyMs = 0): () => void {
  if (!watching) {
    watching = true;
    document.addEventListener("visibilitychange", onVisibility);
  }
  const subscription = { listener, everyMs, last: -Infinity };
  subscriptions.add(subscription);
  if (frame === 0 && timer !== null) stop();
  schedule();
  return () => {
    subscriptions.delete(subscription);
    if (subscriptions.size === 0) stop();
  };
}

export const loopRunning = () => frame !== 0 || timer !== null;
