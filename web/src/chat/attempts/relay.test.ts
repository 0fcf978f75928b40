import { afterEach, describe, expect, test } from "vitest";
import { KernelError } from "../../models/kernel-request";
import type { ModelStepRecord } from "../kernel/step-record";
import { createAttemptRelay, PAGE_LIMIT } from "./relay";

afterEach(() => localStorage.clear());

const uuid = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
const attempt = (i: number, status: string, extra: Record<string, unknown> = {}) => ({
  attemptId: uuid(i),
  turnIndex: i,
  phase: "work",
  format: "compatible",
  modelId: "m",
  promptTokens: 100,
  startedAt: "2026-01-01T10:00:00.000Z",
  durationMs: 40,
  channels: { text: { packets: 2, characters: 10, firstMs: 5, lastMs: 30 } },
  finishReason: "stop",
  status,
  providerRequestId: "req-1",
  ...extra,
});

// An engine whose attempt list the test changes; each page answers
// {attempts, nextOffset} like the engine's `Attempts`.
function engine() {
  const list: Record<string, unknown>[] = [];
  const asked: [string, number, number][] = [];
  let refuse: unknown = null;
  return {
    list,
    asked,
    refuse: (error: unknown) => (refuse = error),
    requests: {
      attempts: async (runId: string, offset = 0, limit = PAGE_LIMIT) => {
        asked.push([runId, offset, limit]);
        if (refuse) throw refuse;
        const page = list.slice(offset, offset + limit);
        return { attempts: page, nextOffset: offset + page.length < list.length ? offset + page.length : null };
      },
    },
  };
}

function relay(now = { t: 0 }) {
  const sent: ModelStepRecord[] = [];
  const r = createAttemptRelay({ send: async (record) => void sent.push(record), clock: { now: () => now.t, sleep: async () => undefined } });
  return { r, sent, now };
}

const summary = (sent: ModelStepRecord[]) => sent.map((s) => [s.turnIndex, s.status]);

describe("the attempt relay", () => {
  test("each attempt's started record, then its final record once it ended; nothing twice, also after a reload", async () => {
    const e = engine();
    e.list.push(attempt(0, "succeeded"), attempt(1, "running"));
    const first = relay();
    first.r.forRun(e.requests, "run-1").tick();
    await first.r.idle();
    expect(summary(first.sent)).toEqual([
      [0, "started"],
      [0, "answer"],
      [1, "started"],
    ]);
    expect(first.sent[1]).toMatchObject({ runId: "run-1", attemptId: `attempt:${uuid(0)}`, durationMs: 40, startedAt: Date.parse("2026-01-01T10:00:00.000Z") });
    expect(first.sent[0]).toMatchObject({ durationMs: 0, finishReason: "none" });

    // A reload: a new relay over the same page storage.
    e.list[1] = attempt(1, "failed", { errorCode: "inference_timeout", finishReason: "" });
    e.list.push(attempt(2, "cancelled", { errorCode: "aborted" }));
    const second = relay();
    second.r.forRun(e.requests, "run-1").end();
    await second.r.idle();
    expect(summary(second.sent)).toEqual([
      [1, "failed"],
      [2, "started"],
      [2, "cancelled"],
    ]);
    expect(second.sent[0]).toMatchObject({ errorCode: "inference_timeout", finishReason: "none" });
    second.r.forRun(e.requests, "run-1").end();
    await second.r.idle();
    expect(second.sent).toHaveLength(3);
  });

  test("attempts an executor reported are left to the executor's own records", async () => {
    const e = engine();
    e.list.push(attempt(0, "completed", { origin: "executor" }), attempt(1, "completed", { origin: "engine" }));
    const { r, sent } = relay();
    r.forRun(e.requests, "run-1").end();
    await r.idle();
    expect(summary(sent)).toEqual([
      [1, "started"],
      [1, "answer"],
    ]);
  });

  test("pages through every attempt; polls at most once a second, the end always", async () => {
    const e = engine();
    for (let i = 0; i < 300; i += 1) e.list.push(attempt(i, "succeeded"));
    const { r, sent, now } = relay();
    const run = r.forRun(e.requests, "run-2");
    run.tick();
    await r.idle();
    expect(e.asked.map(([, offset, limit]) => [offset, limit])).toEqual([
      [0, 128],
      [128, 128],
      [256, 128],
    ]);
    expect(sent).toHaveLength(600);
    now.t = 999;
    run.tick();
    await r.idle();
    expect(e.asked).toHaveLength(3);
    now.t = 1_000;
    run.tick();
    run.end();
    await r.idle();
    // One tick's page-through, then the end's, after it: both start after
    // the attempts that are done for good.
    expect(e.asked.slice(3).map(([, offset]) => offset)).toEqual([300, 300]);
    expect(sent).toHaveLength(600);
    // A new attempt is found from there; one still running keeps the next
    // page-through at its place.
    e.list.push(attempt(300, "running"), attempt(301, "succeeded"));
    run.end();
    await r.idle();
    run.end();
    await r.idle();
    expect(e.asked.slice(5).map(([, offset]) => offset)).toEqual([300, 300]);
    expect(summary(sent.slice(600))).toEqual([
      [300, "started"],
      [301, "started"],
      [301, "answer"],
    ]);
  });

  test("an engine without the command is not asked again; other failures wait for the next turn", async () => {
    const e = engine();
    const { r, now } = relay();
    const run = r.forRun(e.requests, "run-3");
    e.refuse(new Error("host away"));
    run.tick();
    await r.idle();
    now.t = 2_000;
    run.tick();
    await r.idle();
    expect(e.asked).toHaveLength(2);
    e.refuse(new KernelError("unsupported_command"));
    run.end();
    await r.idle();
    run.end();
    now.t = 5_000;
    run.tick();
    await r.idle();
    expect(e.asked).toHaveLength(3);
  });

  test("a record whose provider details the log refuses goes once more without them", async () => {
    const e = engine();
    e.list.push(attempt(0, "failed", { errorCode: "provider_error", providerError: { source: "http", messageHint: "other", code: "teapot" } }));
    const sent: ModelStepRecord[] = [];
    const r = createAttemptRelay({
      send: async (record) => {
        if (record.providerError?.code === "teapot") throw new Error("Invalid model diagnostics");
        sent.push(record);
      },
    });
    r.forRun(e.requests, "run-4").end();
    await r.idle();
    expect(sent.map((s) => [s.status, s.providerError])).toEqual([
      ["started", null],
      ["failed", null],
    ]);
  });
});
