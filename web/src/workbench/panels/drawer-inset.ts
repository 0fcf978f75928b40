// A drawer lies over the conversation only where the conversation lets it:
// below the part marked `data-drawer-keep` (the turn navigation at the
// thread's top) and above the bottom of the part marked `data-drawer-cover`
// (the thread), so the message tabs, the composer and what stands above
// the composer (the edit dock, the run's lines) stay visible and usable
// beside it. While `active`, both distances from the conversation's edges
// are kept in the chat screen as `--drawer-top` and `--drawer-bottom`,
// following every size change and parts that mount later.
import { useLayoutEffect, type RefObject } from "react";

export const DRAWER_COVER = "data-drawer-cover";
export const DRAWER_KEEP = "data-drawer-keep";

export function useDrawerInset(host: RefObject<HTMLElement | null>, conversation: RefObject<HTMLElement | null>, active: boolean): void {
  useLayoutEffect(() => {
    const screen = host.current;
    const within = conversation.current;
    if (!active || !screen || !within) return;
    let covered: Element | null = null;
    let kept: Element | null = null;
    const measure = () => {
      const box = within.getBoundingClientRect();
      const top = kept ? kept.getBoundingClientRect().bottom - box.top : 0;
      const bottom = covered ? box.bottom - covered.getBoundingClientRect().bottom : 0;
      screen.style.setProperty("--drawer-top", `${Math.max(0, Math.round(top))}px`);
      screen.style.setProperty("--drawer-bottom", `${Math.max(0, Math.round(bottom))}px`);
    };
    const sizes = new ResizeObserver(measure);
    // Streaming replies change the subtree often: a look-up that finds the
    // same parts leaves the sizes to the observer above.
    const find = () => {
      const nowCovered = within.querySelector(`[${DRAWER_COVER}]`);
      const nowKept = within.querySelector(`[${DRAWER_KEEP}]`);
      if (nowCovered === covered && nowKept === kept) return;
      for (const old of [covered, kept]) if (old) sizes.unobserve(old);
      covered = nowCovered;
      kept = nowKept;
      for (const part of [covered, kept]) if (part) sizes.observe(part);
      measure();
    };
    sizes.observe(within);
    const mounts = new MutationObserver(find);
    mounts.observe(within, { childList: true, subtree: true });
    find();
    return () => {
      sizes.disconnect();
      mounts.disconnect();
      screen.style.removeProperty("--drawer-top");
      screen.style.removeProperty("--drawer-bottom");
    };
  }, [host, conversation, active]);
}
