// Full-screen detection for the workspace: asks the window, else judges by
// the document's full-screen element or a window that fills the screen.
// Re-checked on resize, focus, visibility and full-screen changes: once per
// animation frame and once more 320 ms after the last trigger.
import { useEffect, useState } from "react";
import { desktopBridge } from "../bridge/install";

export const SETTLE_CHECK_MS = 320;
export const TRANSITION_MS = 360;

function pageLooksFullscreen(): boolean {
  if (document.fullscreenElement) return true;
  const { availWidth, availHeight } = window.screen;
  return Math.abs(window.innerWidth - availWidth) <= 4 && Math.abs(window.innerHeight - availHeight) <= 4;
}

async function isFullscreen(): Promise<boolean> {
  const bridge = desktopBridge();
  if (bridge) {
    try {
      const answer = await bridge.isFullscreen();
      if (typeof answer === "boolean") return answer;
    } catch {
      // Fall back to what the page can see.
    }
  }
  return pageLooksFullscreen();
}

export function useFullscreen(): { fullscreen: boolean; transitioning: boolean } {
  const [fullscreen, setFullscreen] = useState(false);
  const [transitioning, setTransitioning] = useState(false);
  useEffect(() => {
    let frame = 0;
    let settle: ReturnType<typeof setTimeout> | undefined;
    let transition: ReturnType<typeof setTimeout> | undefined;
    let last: boolean | null = null;
    let alive = true;
    const check = async () => {
      const now = await isFullscreen();
      if (!alive) return;
      if (last !== null && now !== last) {
        setTransitioning(true);
        clearTimeout(transition);
        transition = setTimeout(() => setTransitioning(false), TRANSITION_MS);
      }
      last = now;
      setFullscreen(now);
    };
    const trigger = () => {
      if (!frame) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          void check();
        });
      }
      clearTimeout(settle);
      settle = setTimeout(() => void check(), SETTLE_CHECK_MS);
    };
    void check();
    const events: [EventTarget, string][] = [
      [window, "resize"],
      [window, "focus"],
      [document, "visibilitychange"],
      [document, "fullscreenchange"],
    ];
    for (const [target, name] of events) target.addEventListener(name, trigger);
    return () => {
      alive = false;
      for (const [target, name] of events) target.removeEventListener(name, trigger);
      cancelAnimationFrame(frame);
      clearTimeout(settle);
      clearTimeout(transition);
    };
  }, []);
  return { fullscreen, transitioning };
}
