// The figure's own life between scenes: blinks every 4 to 8 s for 140 ms,
// an idle trick every 7 to 18 s while it is neutral and nothing runs, sleep
// after 3 minutes without pointer movement (woken with a stretch), tricks
// played from the menu, moods after too many clicks and going away.
import { useCallback, useEffect, useRef, useState } from "react";
import { tikkuClock } from "../clock";
import type { Scene } from "../director/types";
import { TRICKS } from "./texts";

const BLINK_MS = 140;
const SLEEP_AFTER_MS = 3 * 60_000;
const IDLE_TRICKS = ["look-around", "yawn", "hop", "hum", "wonder", "stretch", "shiver", "peekaboo", "spin", "sneeze", "sparkle", "orbit", "juggle", "dance", "wave", "laptop"];
const TRICK_EXPRESSIONS: Record<string, string> = { sleep: "sleep", hum: "joy", dance: "joy", wave: "friendly", laptop: "focused", wonder: "curious", "look-around": "attentive" };

const trickMs = (id: string) => TRICKS.find((trick) => trick.id === id)?.ms ?? 1100 + Math.random() * 1900;
const between = (low: number, high: number) => low + Math.random() * (high - low);

export interface FigureLife {
  expression: string;
  trick: string | null;
  mood: "annoyed" | "hurt" | null;
  away: boolean;
  blinking(): boolean;
  play(id: string): void;
  setMood(kind: "annoyed" | "hurt", until: number): void;
  goAway(ms: number): void;
}

export function useFigureLife(scene: Scene, working: boolean, reduced: boolean): FigureLife {
  const [trick, setTrick] = useState<string | null>(null);
  const [mood, setMoodState] = useState<"annoyed" | "hurt" | null>(null);
  const [away, setAway] = useState(false);
  const blink = useRef(false);
  const lastTrick = useRef<string | null>(null);
  const stopTrick = useRef<() => void>(() => undefined);

  const play = useCallback((id: string) => {
    stopTrick.current();
    lastTrick.current = id;
    setTrick(id);
    const ms = trickMs(id);
    stopTrick.current = Number.isFinite(ms) ? tikkuClock.after(ms, () => setTrick((now) => (now === id ? null : now))) : () => undefined;
  }, []);

  const setMood = useCallback((kind: "annoyed" | "hurt", until: number) => {
    setMoodState(kind);
    tikkuClock.after(until - tikkuClock.now(), () => setMoodState((now) => (now === kind ? null : now)));
  }, []);

  const goAway = useCallback((ms: number) => {
    tikkuClock.after(1200, () => setAway(true));
    tikkuClock.after(1200 + ms, () => setAway(false));
  }, []);

  // Blinks.
  useEffect(() => {
    if (reduced) return;
    let cancel = () => undefined as void;
    const next = () => {
      cancel = tikkuClock.after(between(4000, 8000), () => {
        blink.current = true;
        cancel = tikkuClock.after(BLINK_MS, () => {
          blink.current = false;
          next();
        });
      });
    };
    next();
    return () => cancel();
  }, [reduced]);

  // Idle tricks, never the same twice in a row.
  const idle = !reduced && !working && trick === null && scene.expression === "neutral";
  useEffect(() => {
    if (!idle) return;
    return tikkuClock.after(between(7000, 18_000), () => {
      const choices = IDLE_TRICKS.filter((id) => id !== lastTrick.current);
      play(choices[Math.floor(Math.random() * choices.length)]);
    });
  }, [idle, play]);

  // Sleep after three quiet minutes; the next pointer move or key wakes it.
  useEffect(() => {
    let cancel = tikkuClock.after(SLEEP_AFTER_MS, () => play("sleep"));
    let lastReset = tikkuClock.now();
    const active = () => {
      const now = tikkuClock.now();
      setTrick((current) => {
        if (current === "sleep") queueMicrotask(() => play("stretch"));
        return current;
      });
      if (now - lastReset < 1000) return;
      lastReset = now;
      cancel();
      cancel = tikkuClock.after(SLEEP_AFTER_MS, () => play("sleep"));
    };
    window.addEventListener("pointermove", active, { passive: true });
    window.addEventListener("keydown", active);
    return () => {
      cancel();
      window.removeEventListener("pointermove", active);
      window.removeEventListener("keydown", active);
    };
  }, [play]);

  useEffect(() => () => stopTrick.current(), []);

  const blinking = useCallback(() => blink.current, []);
  const expression = mood ?? (trick ? (TRICK_EXPRESSIONS[trick] ?? scene.expression) : scene.expression);
  return { expression, trick, mood, away, blinking, play, setMood, goAway };
}
