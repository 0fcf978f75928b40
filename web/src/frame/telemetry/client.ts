// The telemetry client: queues events and counts usage in page storage
// while it is active, and hands the queue to the native side in batches of
// 100 on its schedule. Turning inactive empties the queue and the counters
// and ends a batch loop under way; a failed send ends quietly and leaves
// every unsent event queued for the next one.
import type { BatchContext } from "./context";
import {
  bumpCounter,
  clearQueueAndCounters,
  countersEmpty,
  readCounters,
  readFirstOpen,
  readInstallId,
  readOnce,
  readOpenDay,
  readQueue,
  writeCounters,
  writeFirstOpen,
  writeOnce,
  writeOpenDay,
  writeQueue,
  type CounterMap,
  type Props,
} from "./records";

export const FIRST_SEND_MS = 8_000;
export const SEND_EVERY_MS = 30 * 60 * 1000;
export const BATCH_SIZE = 100;

// Every timer and every reading of the time goes through here, looked up
// at the call, so Vitest's fake timers and Playwright's page clock drive
// the schedule.
export interface TelemetryClock {
  now(): Date;
  after(ms: number, run: () => void): () => void;
  every(ms: number, run: () => void): () => void;
}

export const pageClock: TelemetryClock = {
  now: () => new Date(),
  after: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
  every: (ms, run) => {
    const timer = setInterval(run, ms);
    return () => clearInterval(timer);
  },
};

export interface ClientDeps {
  active(): boolean;
  context(): BatchContext;
  send(payload: unknown): Promise<unknown>;
  clock?: TelemetryClock;
}

// The local calendar date, YYYY-MM-DD.
export function localDay(at: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

export class TelemetryClient {
  private readonly clock: TelemetryClock;
  private generation = 0;
  private sending: Promise<void> | null = null;
  private sendAgain = false;
  private stopTimers: (() => void)[] = [];

  constructor(private readonly deps: ClientDeps) {
    this.clock = deps.clock ?? pageClock;
  }

  // The schedule: the day mark now, a send 8 seconds later and every 30
  // minutes after it.
  start(): void {
    this.dayMark();
    this.stopTimers.push(
      this.clock.after(FIRST_SEND_MS, () => {
        void this.send();
        this.stopTimers.push(this.clock.every(SEND_EVERY_MS, () => void this.send()));
      }),
    );
  }

  stop(): void {
    for (const stop of this.stopTimers.splice(0)) stop();
    this.generation += 1;
  }

  // Called whenever the activity may have changed: turning inactive drops
  // what was kept and ends the batch loop under way.
  activityChanged(): void {
    if (this.deps.active()) return;
    clearQueueAndCounters();
    this.generation += 1;
  }

  // Appends an event; a "once" event only while its name is not yet
  // recorded (recorded first). Answers whether it was queued.
  queue(name: string, props: Props = {}, once = false): boolean {
    if (!this.deps.active()) return false;
    if (once) {
      const seen = readOnce();
      if (seen[name]) return false;
      if (!writeOnce({ ...seen, [name]: true })) return false;
    }
    const event = { id: crypto.randomUUID(), name, at: this.clock.now().toISOString(), props };
    return writeQueue([...readQueue(() => this.clock.now()), event]);
  }

  // One more in `messages` (map null) or in `map[key]`.
  count(map: CounterMap | null, key = ""): void {
    if (!this.deps.active()) return;
    writeCounters(bumpCounter(readCounters(), map, key));
  }

  // Seconds since the first opening (0 when it is not known).
  secondsSinceFirstOpen(): number {
    const first = readFirstOpen();
    if (first === null) return 0;
    return Math.max(0, Math.round((this.clock.now().getTime() - Date.parse(first)) / 1000));
  }

  // The first-open time set if missing; "app_open" on the first activity
  // of a calendar day.
  dayMark(): void {
    if (!this.deps.active()) return;
    const now = this.clock.now();
    if (readFirstOpen() === null) writeFirstOpen(now.toISOString());
    const today = localDay(now);
    if (readOpenDay() === today) return;
    writeOpenDay(today);
    this.queue("app_open");
  }

  // Never two at a time: a send asked for while one runs follows it.
  send(): Promise<void> {
    if (this.sending) {
      this.sendAgain = true;
      return this.sending;
    }
    this.sending = (async () => {
      do {
        this.sendAgain = false;
        await this.sendQueued();
      } while (this.sendAgain);
    })().finally(() => {
      this.sending = null;
    });
    return this.sending;
  }

  private async sendQueued(): Promise<void> {
    if (!this.deps.active()) {
      clearQueueAndCounters();
      return;
    }
    this.dayMark();
    const counters = readCounters();
    if (!countersEmpty(counters) && this.queue("usage", { ...counters })) writeCounters({});
    const mine = this.generation;
    const remaining = new Set(readQueue(() => this.clock.now()).map((event) => event.id));
    const installId = readInstallId();
    while (remaining.size > 0 && this.deps.active() && mine === this.generation) {
      const batch = readQueue(() => this.clock.now())
        .filter((event) => remaining.has(event.id))
        .slice(0, BATCH_SIZE);
      if (batch.length === 0) return;
      for (const event of batch) remaining.delete(event.id);
      try {
        await this.deps.send({
          install_id: installId,
          context: this.deps.context(),
          events: batch.map(({ name, at, props }) => ({ name, at, props })),
        });
      } catch {
        return;
      }
      // Emptied meanwhile (local-only mode): nothing of it comes back.
      if (mine !== this.generation || !this.deps.active()) return;
      const sent = new Set(batch.map((event) => event.id));
      writeQueue(readQueue(() => this.clock.now()).filter((event) => !sent.has(event.id)));
    }
  }
}
