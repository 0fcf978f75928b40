// The running version, asked of the shell once (`plugin:app|version`) and
// shared by the what's-new dialog and the notification centre; null outside
// the shell or when the shell does not answer. The timer seam lets tests
// drive the dialog's delay with fake timers or the page clock.
import { invokeCommand } from "../invoke";

let asked: Promise<string | null> | null = null;

export function runningVersion(): Promise<string | null> {
  asked ??= invokeCommand<unknown>("plugin:app|version").then(
    (value) => (typeof value === "string" && value.trim() !== "" ? value : null),
    () => null,
  );
  return asked;
}

// Forgets the answer (tests).
export function resetRunningVersion(): void {
  asked = null;
}

export const timers = {
  set: (run: () => void, ms: number): ReturnType<typeof setTimeout> => setTimeout(run, ms),
  clear: (id: ReturnType<typeof setTimeout>): void => clearTimeout(id),
};
