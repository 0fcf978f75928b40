// The composer's signals to the mascot, per chat: typing, dragging files,
// files attached, a cancelled run, a poke. Each keeps the moment it came.
import { tikkuClock } from "./clock";
import type { TikkuSignals } from "./director/types";

export type TikkuSignalName = "typing" | "drag" | "attached" | "cancel" | "poke";

const POKE_REACTIONS = ["fix-pixel", "wave", "lift", "catch", "sit", "peek"];

const byChat = new Map<string, TikkuSignals>();
const listeners = new Set<(chatId: string) => void>();

export const signalsOf = (chatId: string): TikkuSignals => byChat.get(chatId) ?? {};

// `value`: on/off for "drag", the count for "attached".
export function emitTikkuSignal(chatId: string, name: TikkuSignalName, value?: boolean | number): void {
  const at = tikkuClock.now();
  const was = signalsOf(chatId);
  let next: TikkuSignals;
  if (name === "typing") next = { ...was, typingAt: at };
  else if (name === "drag") {
    if (Boolean(value) === Boolean(was.dragging)) return;
    next = { ...was, dragging: Boolean(value) };
  } else if (name === "attached") next = { ...was, dragging: false, attached: { count: typeof value === "number" ? value : 1, at } };
  else if (name === "cancel") next = { ...was, cancelAt: at };
  else next = { ...was, poke: { at, reaction: POKE_REACTIONS[Math.floor(Math.random() * POKE_REACTIONS.length)] } };
  byChat.set(chatId, next);
  for (const listener of [...listeners]) listener(chatId);
}

export function subscribeTikkuSignals(listener: (chatId: string) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
