// How the figure takes clicks in a row: counted over 5 seconds, the fourth
// makes it annoyed for 2.6 s, the sixth hurt, and then it goes away for
// 1.8 to 16.8 s.
export const CLICK_WINDOW_MS = 5000;
export const ANNOYED_MS = 2600;

export type ClickMood = { kind: "none" } | { kind: "annoyed"; until: number } | { kind: "hurt"; awayFor: number };

export function countClick(recent: readonly number[], now: number, random: () => number): { recent: number[]; mood: ClickMood } {
  const kept = [...recent.filter((at) => now - at < CLICK_WINDOW_MS), now];
  if (kept.length >= 6) return { recent: [], mood: { kind: "hurt", awayFor: 1800 + random() * 15_000 } };
  if (kept.length === 4) return { recent: kept, mood: { kind: "annoyed", until: now + ANNOYED_MS } };
  return { recent: kept, mood: { kind: "none" } };
}
