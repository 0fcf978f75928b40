import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { STORAGE_KEYS } from "../storage/keys";
import { TelemetryClient } from "./client";
import { batchContext, type ContextFacts } from "./context";
import { countingAnswers, providerKind, setTelemetrySink } from "./facts";
import { MAX_COUNT, bumpCounter, readCounters, readInstallId, readOnce, readQueue } from "./records";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const store = (key: string, value: unknown) => localStorage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 4, 2, 10, 0, 0) });
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("stored records read with their repairs", () => {
  test.each([
    ["lower-case id kept", "0b9c3f4e-8d2a-4c1b-9e7f-1a2b3c4d5e6f", true],
    ["upper-case id replaced", "0B9C3F4E-8D2A-4C1B-9E7F-1A2B3C4D5E6F", false],
    ["short id replaced", "0b9c3f4e", false],
    ["id with other letters replaced", "0b9c3f4e-8d2a-4c1b-9e7f-1a2b3c4d5e6g", false],
  ])("install id: %s", (_name, value, kept) => {
    store(STORAGE_KEYS.installId, value);
    const id = readInstallId();
    expect(id === value).toBe(kept);
    expect(id).toMatch(UUID);
    expect(localStorage.getItem(STORAGE_KEYS.installId)).toBe(id);
    expect(readInstallId()).toBe(id);
  });

  test("a queue of 305 keeps the newest 300", () => {
    store(STORAGE_KEYS.telemetryQueue, Array.from({ length: 305 }, (_, i) => ({ id: `e${i}`, name: "n", at: "2026-01-01T00:00:00.000Z", props: {} })));
    const queue = readQueue();
    expect(queue).toHaveLength(300);
    expect(queue[0].id).toBe("e5");
    expect(queue[299].id).toBe("e304");
  });

  test("entries without a text name are dropped; missing ids and times filled once; other props become {}", () => {
    store(STORAGE_KEYS.telemetryQueue, [
      { name: "a", props: [1] },
      { id: "b", name: 5 },
      "c",
      { id: "d", name: "d", at: "2026-01-01T00:00:00.000Z", props: { x: 1 } },
      { id: "e", name: "e", props: "text" },
    ]);
    const queue = readQueue();
    expect(queue.map((e) => [e.name, e.props])).toEqual([
      ["a", {}],
      ["d", { x: 1 }],
      ["e", {}],
    ]);
    expect(queue[0].id).toMatch(UUID);
    expect(queue[0].at).toBe(new Date().toISOString());
    // The filled-in id is written back: the next read names the same event.
    expect(readQueue()).toEqual(queue);
  });

  test.each([
    ["queue stored as an object", STORAGE_KEYS.telemetryQueue, { 0: { id: "x", name: "n" } }, () => readQueue(), []],
    ["counters stored as a list", STORAGE_KEYS.telemetryCounters, [{ messages: 3 }], () => readCounters(), {}],
    ["once-map stored as a list", STORAGE_KEYS.telemetryOnce, ["first_answer"], () => readOnce(), {}],
    ["queue that is not JSON", STORAGE_KEYS.telemetryQueue, "[{", () => readQueue(), []],
  ])("a wrong shape reads as the default: %s", (_name, key, value, read, expected) => {
    store(key, value);
    expect(read()).toEqual(expected);
  });

  test("counts are capped at ten million, read and added", () => {
    store(STORAGE_KEYS.telemetryCounters, { messages: 2e7, providers: { cloud: MAX_COUNT, zendrik: "7" }, views: { chat: 3 }, errors: [] });
    const counters = readCounters();
    expect(counters).toEqual({ messages: MAX_COUNT, providers: { cloud: MAX_COUNT }, views: { chat: 3 } });
    const bumped = bumpCounter(bumpCounter(bumpCounter(counters, null), "providers", "cloud"), "errors", "ui_exception");
    expect(bumped).toEqual({ messages: MAX_COUNT, providers: { cloud: MAX_COUNT }, views: { chat: 3 }, errors: { ui_exception: 1 } });
  });
});

test.each([
  [undefined, "zendrik"],
  ["", "zendrik"],
  ["kavorent", "zendrik"],
  ["ollama", "ollama"],
  ["lmstudio", "lmstudio"],
  ["codex", "codex"],
  ["gigachat", "cloud"],
  ["api", "cloud"],
  ["reziv", "cloud"],
])("provider %s counts as %s", (provider, kind) => {
  expect(providerKind(provider)).toBe(kind);
});

describe("answers counted beside their notice", () => {
  const shown = [
    { id: "a1", role: "assistant" },
    { id: "a2", role: "assistant", isCancelled: true },
  ];
  test.each([
    ["a completed answer", "completed", "a1", "ollama", [["completed", "ollama"]]],
    ["a completed answer without a provider", "completed", "a1", undefined, [["completed", "zendrik"]]],
    ["an answer the user cancelled", "completed", "a2", "api", []],
    ["a failed answer", "failed", "a1", "gigachat", [["failed", "cloud"]]],
    ["a question", "question", "a1", "api", []],
  ])("%s", (_name, kind, assistantId, provider, counted) => {
    const seen: unknown[] = [];
    const notices: unknown[] = [];
    setTelemetrySink({ answer: (outcome, providerKindSeen) => seen.push([outcome, providerKindSeen]), runtimeStartFailed: () => undefined });
    try {
      countingAnswers((event) => notices.push(event), () => shown, () => provider)({ kind, assistantId });
    } finally {
      setTelemetrySink(null);
    }
    expect(notices).toEqual([{ kind, assistantId }]);
    expect(seen).toEqual(counted);
  });
});

describe("batch context from the machine's facts", () => {
  const facts = (machine: unknown, more: Partial<ContextFacts> = {}): ContextFacts => ({
    version: null,
    channel: "stable",
    machine,
    pagePlatform: "linux",
    locale: "ru-RU",
    timezone: "Europe/Moscow",
    ...more,
  });

  test.each([
    [
      "an nvidia card",
      facts({ totalBytes: 34359738368, platform: "linux", osVersion: "12", cpuName: "Intel(R) Core(TM) i7", unified: false, gpu: { vendor: "nvidia" } }),
      { app_version: "0.0.16", channel: "stable", os: "linux", os_version: "12", chip: "nvidia", ram_gb: 32, locale: "ru-RU", timezone: "Europe/Moscow" },
    ],
    [
      "an AMD Ryzen without a graphics card",
      facts({ totalBytes: 16.4 * 1024 ** 3, platform: "linux", cpuName: "AMD Ryzen 7 5800X", unified: false }, { version: "1.2.3" }),
      { app_version: "1.2.3", channel: "stable", os: "linux", chip: "amd", ram_gb: 16, locale: "ru-RU", timezone: "Europe/Moscow" },
    ],
    [
      "unified memory on macOS",
      facts({ totalBytes: 17179869184, platform: "macos", cpuName: "Apple M2", unified: true, gpu: { vendor: "apple" } }),
      { app_version: "0.0.16", channel: "stable", os: "macos", arch: "arm64", chip: "apple", ram_gb: 16, locale: "ru-RU", timezone: "Europe/Moscow" },
    ],
    [
      "unified memory elsewhere names the card's vendor",
      facts({ totalBytes: 8589934592, platform: "linux", cpuName: "ARM Cortex", unified: true, gpu: { vendor: "nvidia" } }),
      { app_version: "0.0.16", channel: "stable", os: "linux", arch: "arm64", chip: "nvidia", ram_gb: 8, locale: "ru-RU", timezone: "Europe/Moscow" },
    ],
    [
      "no machine facts: the page's platform, nothing else",
      facts(null, { channel: null, locale: null, timezone: null }),
      { app_version: "0.0.16", os: "linux" },
    ],
  ])("%s", (_name, input, expected) => {
    expect(batchContext(input)).toEqual(expected);
  });
});

describe("the client's schedule and activity", () => {
  function client(active = { on: true }, send = vi.fn(async (_payload: unknown) => null)) {
    const made = new TelemetryClient({ active: () => active.on, context: () => ({ app_version: "0.0.16" }), send });
    return { made, send, active };
  }

  test("nothing before 8 s; then the day's app_open; then every 30 minutes, counters as one usage event", async () => {
    const { made, send } = client();
    made.start();
    made.count("views", "chat");
    await vi.advanceTimersByTimeAsync(7_999);
    expect(send).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(send).toHaveBeenCalledTimes(1);
    const first = send.mock.calls[0][0] as { events: { name: string; props: unknown }[] };
    expect(first.events).toEqual([
      { name: "app_open", at: expect.any(String), props: {} },
      { name: "usage", at: expect.any(String), props: { views: { chat: 1 } } },
    ]);
    expect(stored(STORAGE_KEYS.telemetryQueue)).toEqual([]);
    expect(stored(STORAGE_KEYS.telemetryCounters)).toEqual({});
    made.queue("setup_step", { step: "theme", index: 1 });
    await vi.advanceTimersByTimeAsync(30 * 60 * 1000 - 1);
    expect(send).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(send).toHaveBeenCalledTimes(2);
    made.stop();
  });

  test("never two sends at a time: one asked for meanwhile follows the held one", async () => {
    const answers: (() => void)[] = [];
    const send = vi.fn((_payload: unknown) => new Promise<null>((resolve) => answers.push(() => resolve(null))));
    const { made } = client({ on: true }, send);
    made.start();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(send).toHaveBeenCalledTimes(1);
    made.queue("setup_done");
    const asked = made.send();
    await vi.advanceTimersByTimeAsync(30 * 60 * 1000);
    expect(send).toHaveBeenCalledTimes(1);
    answers.shift()!();
    await vi.waitFor(() => expect(send).toHaveBeenCalledTimes(2));
    expect((send.mock.calls[1][0] as { events: { name: string }[] }).events.map((e) => e.name)).toEqual(["setup_done"]);
    answers.shift()!();
    await asked;
    made.stop();
  });

  test("a once event is queued once; nothing is queued or counted while inactive", () => {
    const { made, active } = client();
    expect(made.queue("first_answer", { provider: "zendrik" }, true)).toBe(true);
    expect(made.queue("first_answer", { provider: "cloud" }, true)).toBe(false);
    active.on = false;
    made.activityChanged();
    expect(made.queue("auth_view", { screen: "welcome" })).toBe(false);
    made.count(null);
    expect(stored(STORAGE_KEYS.telemetryQueue)).toEqual([]);
    expect(stored(STORAGE_KEYS.telemetryCounters)).toEqual({});
  });
});
