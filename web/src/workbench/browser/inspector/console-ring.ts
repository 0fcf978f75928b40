// The page's console as the inspector holds it: the newest 100 entries,
// numbered for the document's lifetime, and the number of errors since
// the application last cleared it.

import type { ConsoleLevel } from "./probe-messages";
import { MESSAGE_LIMIT, STACK_LINES, firstLines } from "./text-cuts";

export interface ConsoleEntry {
  n: number;
  level: ConsoleLevel;
  message: string;
  stack: string;
  time: number;
}

const CAPACITY = 100;

export class ConsoleRing {
  private entries: ConsoleEntry[] = [];
  private sequence = 0;
  private errorCount = 0;

  record(level: ConsoleLevel, message: string, stack: string, time: number): void {
    this.sequence += 1;
    if (level === "error") this.errorCount += 1;
    this.entries.push({
      n: this.sequence,
      level,
      message: message.slice(0, MESSAGE_LIMIT),
      stack: firstLines(stack, STACK_LINES),
      time,
    });
    if (this.entries.length > CAPACITY) this.entries.shift();
  }

  get errors(): number {
    return this.errorCount;
  }

  get size(): number {
    return this.entries.length;
  }

  /** A copy of the entries, oldest first; clearing empties the console and
   *  the error count, while the numbering goes on. */
  read(clear: boolean): ConsoleEntry[] {
    const copy = this.entries.map((entry) => ({ ...entry }));
    if (clear) {
      this.entries = [];
      this.errorCount = 0;
    }
    return copy;
  }
}
