// The mascot's one clock: the director's overlays and the figure's timed
// behaviour read the time and wait through here, so fake timers (and the
// page clock of browser tests) drive all of them at once.
export const tikkuClock = {
  now: (): number => Date.now(),
  // Calls `run` after `ms`; returns the call that cancels it.
  after(ms: number, run: () => void): () => void {
    const timer = setTimeout(run, Math.max(0, ms));
    return () => clearTimeout(timer);
  },
};
