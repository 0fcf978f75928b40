// The mascot of an open chat (its own chunk, loaded when a figure is first
// drawn): runs the director on every chat change, signal and timed step,
// and shows the figure and, on a click while the model works, the game.
import "../figure/texts";
import "../figure/figure.css";
import { memo, useEffect, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { tikkuClock } from "../clock";
import { direct, INITIAL_MEMORY, type DirectorMemory } from "../director/director";
import type { TikkuChat } from "../director/types";
import { TikkuFigure } from "../figure/TikkuFigure";
import { reducedMotion } from "../motion";
import { RunnerGame } from "../runner/RunnerGame";
import { emitTikkuSignal, signalsOf, subscribeTikkuSignals } from "../signals";
import { introShown, markIntroShown, markProjectHinted, projectHinted } from "./once";

export interface TikkuStageProps {
  chat: Omit<TikkuChat, "introShown" | "projectHinted">;
  motion: "system" | "reduced";
  field: () => DOMRect | null;
}

function useSystemReducedMotion(): boolean {
  const query = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  return useSyncExternalStore(
    (changed) => {
      query?.addEventListener("change", changed);
      return () => query?.removeEventListener("change", changed);
    },
    () => query?.matches === true,
  );
}

function TikkuStage({ chat, motion, field }: TikkuStageProps) {
  const memory = useRef<DirectorMemory>(INITIAL_MEMORY);
  const [tick, wake] = useReducer((n: number) => n + 1, 0);
  const [game, setGame] = useState(false);
  const systemReduced = useSystemReducedMotion();
  const reduced = systemReduced || reducedMotion(motion);

  useEffect(() => subscribeTikkuSignals((chatId) => chatId === chat.chatId && wake()), [chat.chatId]);

  const input: TikkuChat = { ...chat, introShown: introShown(), projectHinted: projectHinted(chat.projectPath) };
  const direction = direct(input, signalsOf(chat.chatId), memory.current, tikkuClock.now(), Math.random);
  memory.current = direction.memory;
  useEffect(() => {
    for (const moment of direction.shown) {
      if (moment === "intro") markIntroShown();
      else if (chat.projectPath) markProjectHinted(chat.projectPath);
    }
  });
  const wakeAt = direction.wakeAt;
  useEffect(() => (wakeAt === undefined ? undefined : tikkuClock.after(wakeAt - tikkuClock.now(), wake)), [wakeAt, tick]);

  const working = chat.streaming;
  return (
    <>
      <TikkuFigure
        scene={direction.scene}
        working={working}
        reduced={reduced}
        field={field}
        onPoke={() => emitTikkuSignal(chat.chatId, "poke")}
        onOpenGame={() => setGame(true)}
      />
      {game ? <RunnerGame onClose={() => setGame(false)} /> : null}
    </>
  );
}

// Drawn again only when the chat input, the motion setting or a signal changes.
export default memo(TikkuStage);
