// When a chat's message list is stored and drawn: while a reply streams the
// store write waits until 1,500 ms pass without a change, otherwise it goes
// out at once; the view draws at most every 40 ms; a chat that is not on
// screen is only stored.
import type { Clock } from "../../models/clock";
import type { ChatMessage } from "../messages";

export const STREAM_WRITE_DEBOUNCE_MS = 1_500;
export const DRAW_INTERVAL_MS = 40;

export interface StoreWriterDeps {
  clock: Clock;
  write: (messages: ChatMessage[]) => Promise<boolean>;
  draw: () => void;
  onScreen: () => boolean;
  onStoreFailed: () => void;
}

export class StoreWriter {
  private latest: ChatMessage[] | null = null;
  private writeTimer: AbortController | null = null;
  private drawTimer: AbortController | null = null;
  private lastDraw = -Infinity;

  constructor(private readonly deps: StoreWriterDeps) {}

  changed(messages: ChatMessage[], streaming: boolean): void {
    this.latest = messages;
    this.writeTimer?.abort();
    this.writeTimer = null;
    if (streaming) {
      const timer = (this.writeTimer = new AbortController());
      this.deps.clock.sleep(STREAM_WRITE_DEBOUNCE_MS, timer.signal).then(
        () => this.flush(),
        () => undefined,
      );
    } else this.flush();
    this.scheduleDraw();
  }

  // Writes the newest list now, if one is waiting.
  flush(): void {
    this.writeTimer?.abort();
    this.writeTimer = null;
    const messages = this.latest;
    if (!messages) return;
    this.latest = null;
    this.deps.write(messages).then(
      (stored) => stored || this.deps.onStoreFailed(),
      () => this.deps.onStoreFailed(),
    );
  }

  private scheduleDraw(): void {
    if (!this.deps.onScreen() || this.drawTimer) return;
    const wait = this.lastDraw + DRAW_INTERVAL_MS - this.deps.clock.now();
    if (wait <= 0) return this.drawNow();
    const timer = (this.drawTimer = new AbortController());
    this.deps.clock.sleep(wait, timer.signal).then(
      () => {
        this.drawTimer = null;
        if (this.deps.onScreen()) this.drawNow();
      },
      () => undefined,
    );
  }

  private drawNow(): void {
    this.lastDraw = this.deps.clock.now();
    this.deps.draw();
  }
}
