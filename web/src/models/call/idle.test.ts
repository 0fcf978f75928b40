// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import { defaultSettings } from "../../settings/record";
import type { Clock } from "../clock";
import { AdjustmentStore } from "./adjustments";
import { INFERENCE_IDLE_MS, INFERENCE_TIMEOUT_TEXT, readStream } from "./read";
import { modelStep } from "./step";

// A clock whose waits end only when the test says so.
class HeldClock implements Clock {
  pending: { ms: number; end: () => void }[] = [];
  started: number[] = [];
  now = () => 0;
  sleep = (ms: number, signal?: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      const entry = { ms, end: resolve };
      this.started.push(ms);
      this.pending.push(entry);
      signal?.addEventListener("abort", () => {
        this.pending = this.pending.filter((p) => p !== entry);
        reject(signal.reason);
      });
    });
}

const delta = (text: string) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;

// A stream that sends its chunks and then neither sends nor ends; the
// returned flag tells whether the reader cancelled it.
function stalled(...chunks: string[]): { response: Response; cancelled: () => boolean } {
  let cancelled = false;
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(new TextEncoder().encode(chunk));
    },
    cancel() {
      cancelled = true;
    },
  });
  return { response: new Response(body, { status: 200 }), cancelled: () => cancelled };
}

describe("a stream that stops sending", () => {
  test("fails with inference_timeout when no chunk comes within the idle time, and is cancelled", async () => {
    const clock = new HeldClock();
    const { response, cancelled } = stalled(delta("Нача"));
    const texts: string[] = [];
    const reading = readStream(response, "chat", (d) => d.kind === "text" && texts.push(d.text), null, { clock, ms: INFERENCE_IDLE_MS });
    // The first chunk is not timed; the wait for the second is open.
    await vi.waitFor(() => expect([clock.started.length, clock.pending.length]).toEqual([1, 1]));
    expect(texts).toEqual(["Нача"]);
    clock.pending[0].end();
    await expect(reading).rejects.toMatchObject({ code: "inference_timeout", message: INFERENCE_TIMEOUT_TEXT });
    expect(cancelled()).toBe(true);
  });

  test("a stream that keeps sending is read whole, and no wait outlives its chunk", async () => {
    const clock = new HeldClock();
    const finish = `data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: "stop" }] })}\n\n`;
    const body = new Response([delta("a"), delta("b"), finish].join(""));
    const output = await readStream(body, "chat", () => undefined, null, { clock, ms: INFERENCE_IDLE_MS });
    expect(output.text).toBe("ab");
    expect(clock.pending).toEqual([]);
  });

  test("the wait for the first chunk is not timed", async () => {
    const clock = new HeldClock();
    let push: ((text: string | null) => void) | null = null;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        push = (text) => (text === null ? controller.close() : controller.enqueue(new TextEncoder().encode(text)));
      },
    });
    const reading = readStream(new Response(body), "chat", () => undefined, null, { clock, ms: INFERENCE_IDLE_MS });
    await vi.waitFor(() => expect(push).not.toBeNull());
    expect(clock.started).toEqual([]);
    push!(`${delta("a")}data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: "stop" }] })}\n\n`);
    push!(null);
    expect((await reading).text).toBe("a");
  });

  test("a model step waits 30 seconds for each chunk after the first", async () => {
    const idleClock = new HeldClock();
    const settings = defaultSettings();
    settings.capabilities.networkAccess = true;
    const { response } = stalled(delta("x"));
    const step = modelStep(
      {
        settings,
        provider: "api",
        model: "m",
        endpoint: { base: "http://127.0.0.1:9/v1", headers: {}, agent: false, loopbackProxy: false },
        key: null,
        messages: [{ role: "user", content: "hi" }],
        contextSize: 32_768,
      },
      { fetch: (async () => response) as unknown as typeof fetch, clock: new HeldClock(), adjustments: new AdjustmentStore(), idleClock },
    );
    await vi.waitFor(() => expect([idleClock.started.length, idleClock.pending.length]).toEqual([1, 1]));
    expect(idleClock.started).toEqual([30_000]);
    idleClock.pending[0].end();
    await expect(step).rejects.toMatchObject({ code: "inference_timeout" });
  });
});
