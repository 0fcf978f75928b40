// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import type { Clock } from "../models/clock";
import type { DownloadState, LibraryState, Variant } from "../models/library/types";
import { startSetupDownload, type DownloadLibrary, type SetupDownloadDeps, type SetupDownloadView } from "./model-download";

const ID = "qwen3:8b";

// Waits for a condition; the bound is only a net, wide for a busy machine.
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 30_000, interval: 5 });

// A clock whose sleeps pass at once, moving its time on.
function jumpingClock(): Clock & { slept: number[] } {
  let now = 0;
  const slept: number[] = [];
  return {
    slept,
    now: () => now,
    sleep: async (ms, signal) => {
      signal?.throwIfAborted();
      slept.push(ms);
      now += ms;
    },
  };
}

// A library whose download waits until the test settles it.
function fakeLibrary() {
  let variant = { id: ID, installed: false, download: null as DownloadState | null } as Variant;
  const listeners = new Set<() => void>();
  let settle: (error?: Error) => void = () => {};
  const library: DownloadLibrary & { downloads: string[]; cancels: string[] } = {
    downloads: [],
    cancels: [],
    state: () => ({ variants: [variant] }) as LibraryState,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    download: (id) => {
      library.downloads.push(id);
      return new Promise<void>((resolve, reject) => {
        settle = (error) => (error ? reject(error) : resolve());
      });
    },
    cancel: async (id) => {
      library.cancels.push(id);
    },
  };
  return {
    library,
    set(next: Partial<Variant>) {
      variant = { ...variant, ...next };
      for (const listener of [...listeners]) listener();
    },
    settle: (error?: Error) => settle(error),
  };
}

function run(runningFrom: number | null, lib = fakeLibrary(), onRead?: (read: number) => void) {
  const clock = jumpingClock();
  const views: SetupDownloadView[] = [];
  let reads = 0;
  const starts: number[] = [];
  const deps: SetupDownloadDeps = {
    clock,
    runtimeRunning: async () => {
      reads += 1;
      onRead?.(reads);
      if (reads === 2) throw new Error("runtime /api/system: 502");
      return runningFrom !== null && reads >= runningFrom;
    },
    startRuntime: async () => void starts.push(clock.now()),
    library: async () => lib.library,
  };
  const flow = startSetupDownload(ID, deps, (view) => views.push(view));
  return { flow, clock, views, lib, reads: () => reads, starts };
}

describe("the setup's first download", () => {
  test.each([
    // The runtime is read every 1.5 s; a failed read counts as not running.
    ["running at once: no start, no wait", 1, 1, []],
    ["running on the fourth read", 4, 4, [0]],
    ["never running: 120 s of reads, then the download tries anyway", null, 81, [0]],
  ])("%s", async (_name, runningFrom, reads, starts) => {
    const r = run(runningFrom);
    await eventually(() => expect(r.lib.library.downloads).toEqual([ID]));
    expect(r.reads()).toBe(reads);
    expect(r.clock.slept.every((ms) => ms === 1500)).toBe(true);
    expect(r.clock.now()).toBeLessThanOrEqual(120_000);
    expect(r.starts).toEqual(starts);
    expect(r.views).toEqual([{ phase: "starting" }, { phase: "downloading", percent: null }]);
  });

  test.each([
    ["done", undefined, {}, { phase: "done" }],
    ["a failure the library records", undefined, { download: { phase: "failed", fraction: null, text: "Файл модели не найден в каталоге.", modelId: null } }, { phase: "failed", error: "Файл модели не найден в каталоге." }],
    ["a rejected download", new Error("Runtime не начал скачивание."), {}, { phase: "failed", error: "Runtime не начал скачивание." }],
  ] as const)("progress, then %s", async (_name, error, end, last) => {
    const r = run(1);
    await eventually(() => expect(r.lib.library.downloads).toEqual([ID]));
    r.lib.set({ download: { phase: "preparing", fraction: null, text: "подготовка", modelId: null } });
    r.lib.set({ download: { phase: "downloading", fraction: 0.456, text: "", modelId: "m-1" } });
    r.lib.set({ download: null, installed: error === undefined, ...end } as Partial<Variant>);
    r.lib.settle(error);
    await eventually(() => expect(r.views.at(-1)).toEqual(last));
    expect(r.views.slice(0, -1)).toEqual([
      { phase: "starting" },
      { phase: "downloading", percent: null },
      { phase: "downloading", percent: null },
      { phase: "downloading", percent: 46 },
    ]);
  });

  test.each([
    ["leaving the setup", "detach"],
    ["another choice", "cancel"],
  ] as const)("%s during the wait stops it; nothing is downloaded", async (_name, how) => {
    let flow: { detach(): void; cancel(): Promise<void> } | null = null;
    const r = run(null, fakeLibrary(), (read) => {
      if (read === 3) void (how === "detach" ? flow!.detach() : flow!.cancel());
    });
    flow = r.flow;
    await eventually(() => expect(r.reads()).toBe(3));
    // The read under way finishes; none follows and no download starts.
    await Promise.resolve();
    expect(r.reads()).toBe(3);
    expect(r.lib.library.downloads).toEqual([]);
    expect(r.lib.library.cancels).toEqual([]);
    expect(r.views).toEqual([{ phase: "starting" }]);
  });

  test("another choice cancels a download under way; leaving the setup does not, nor another choice after the end", async () => {
    const ended = run(1);
    await eventually(() => expect(ended.lib.library.downloads).toEqual([ID]));
    ended.lib.settle();
    await eventually(() => expect(ended.views.at(-1)).toEqual({ phase: "done" }));
    await ended.flow.cancel();
    expect(ended.lib.library.cancels).toEqual([]);

    const cancelled = run(1);
    const left = run(1);
    for (const r of [cancelled, left]) await eventually(() => expect(r.lib.library.downloads).toEqual([ID]));
    await cancelled.flow.cancel();
    left.flow.detach();
    for (const r of [cancelled, left]) {
      r.lib.set({ download: { phase: "downloading", fraction: 0.5, text: "", modelId: "m-1" } });
      r.lib.settle();
    }
    expect(cancelled.lib.library.cancels).toEqual([ID]);
    expect(left.lib.library.cancels).toEqual([]);
    // Neither shows anything after it let go.
    for (const r of [cancelled, left]) expect(r.views).toEqual([{ phase: "starting" }, { phase: "downloading", percent: null }]);
  });
});
