// A scripted agent engine for the kernel client's tests: runs kept in
// memory, every payload recorded, replies held back on request, and a
// clock whose sleeps end only when the test moves it.
import type { Clock } from "../src/models/clock";

export type Payload = Record<string, unknown> & { command: string };

export interface FakeRun {
  snapshot: Record<string, unknown>;
  work: Record<string, unknown>[];
}

export const SCOPE = { accountId: "acc", workspaceId: "desktop" };

export function runSnapshot(id: string, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return { id, chatId: "chat", scope: SCOPE, state: "running", revision: 1, turnIndex: 0, turns: [], steering: [], ...fields };
}

export class FakeEngine {
  readonly sent: Payload[] = [];
  readonly runs = new Map<string, FakeRun>();
  inFlight = new Map<string, number>();
  maxInFlight = new Map<string, number>();
  // Per command: answer with this instead of the built-in handling.
  handlers = new Map<string, (payload: Payload) => unknown>();
  private held = new Map<string, (() => void)[]>();
  private holding = new Set<string>();

  addRun(id: string, fields: Record<string, unknown> = {}): FakeRun {
    const run = { snapshot: runSnapshot(id, fields), work: [] };
    this.runs.set(id, run);
    return run;
  }

  // Changes a run: the revision rises.
  update(id: string, fields: Record<string, unknown>): void {
    const run = this.runs.get(id)!;
    run.snapshot = { ...run.snapshot, ...fields, revision: (run.snapshot.revision as number) + 1 };
  }

  hold(command: string): void {
    this.holding.add(command);
  }

  // Lets the replies of a held command go (and stops holding it).
  release(command: string): void {
    this.holding.delete(command);
    for (const go of this.held.get(command) ?? []) go();
    this.held.delete(command);
  }

  count(command: string): number {
    return this.sent.filter((p) => p.command === command).length;
  }

  commands(): string[] {
    return this.sent.map((p) => p.command);
  }

  invoke = async (payload: Record<string, unknown>): Promise<unknown> => {
    const p = structuredClone(payload) as Payload;
    this.sent.push(p);
    const now = (this.inFlight.get(p.command) ?? 0) + 1;
    this.inFlight.set(p.command, now);
    this.maxInFlight.set(p.command, Math.max(now, this.maxInFlight.get(p.command) ?? 0));
    try {
      if (this.holding.has(p.command)) await new Promise<void>((go) => this.held.set(p.command, [...(this.held.get(p.command) ?? []), go]));
      const handler = this.handlers.get(p.command);
      return handler ? await handler(p) : this.answer(p);
    } finally {
      this.inFlight.set(p.command, (this.inFlight.get(p.command) ?? 1) - 1);
    }
  };

  private run(runId: unknown): FakeRun {
    const run = this.runs.get(runId as string);
    if (!run) throw "Kernel: not_found";
    return run;
  }

  private answer(p: Payload): unknown {
    switch (p.command) {
      case "Snapshot":
        return structuredClone(this.run(p.runId).snapshot);
      case "Work":
        return { work: structuredClone(this.run(p.runId).work) };
      case "List":
        return { runs: [...this.runs.values()].map((r) => structuredClone(r.snapshot)).reverse() };
      case "Claim":
        return { claimed: true };
      case "Recover":
      case "Complete":
      case "Fail":
      case "PermitWork":
      case "Pause":
      case "Cancel":
      case "ReportModel":
      case "ReportAttempt":
        return {};
      case "BeginAttempt":
        return { queued: false };
      default:
        throw "Kernel: unsupported_command";
    }
  }
}

// Sleeps end when the test moves the clock past them.
export class ManualClock implements Clock {
  private time = 0;
  private timers: { at: number; resolve: () => void; reject: (e: unknown) => void }[] = [];

  now(): number {
    return this.time;
  }

  sleep(ms: number, signal?: AbortSignal): Promise<void> {
    return new Promise((resolve, reject) => {
      if (signal?.aborted) return reject(signal.reason);
      const timer = { at: this.time + ms, resolve, reject };
      this.timers.push(timer);
      signal?.addEventListener(
        "abort",
        () => {
          this.timers = this.timers.filter((t) => t !== timer);
          reject(signal.reason);
        },
        { once: true },
      );
    });
  }

  sleeping(): number {
    return this.timers.length;
  }

  advance(ms: number): void {
    this.time += ms;
    const due = this.timers.filter((t) => t.at <= this.time);
    this.timers = this.timers.filter((t) => t.at > this.time);
    for (const t of due) t.resolve();
  }
}

// Waits until `condition` holds, letting pending promise work run between
// checks. Fails after many turns without it.
export async function until(condition: () => boolean, what = "the condition"): Promise<void> {
  for (let i = 0; i < 10_000; i += 1) {
    if (condition()) return;
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
  }
  throw new Error(`never reached: ${what}`);
}
