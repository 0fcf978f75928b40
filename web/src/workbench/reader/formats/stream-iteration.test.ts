// @vitest-environment node
// `for await` over streams whose prototype lacks an async iterator, as in
// WebKit: a bare prototype stands in for WebKit's ReadableStream.
import { describe, expect, test } from "vitest";
import { ensureStreamIteration } from "./stream-iteration";

function bareProto() {
  const proto = Object.create(ReadableStream.prototype);
  proto[Symbol.asyncIterator] = undefined;
  proto.values = undefined;
  ensureStreamIteration(proto);
  return proto;
}

// A stream of `chunks` (an Error chunk errors the stream) on the bare
// prototype; `log` records cancellation.
function stream(chunks: unknown[], log: string[] = []) {
  let i = 0;
  const s = new ReadableStream({
    pull(controller) {
      if (i === chunks.length) return controller.close();
      const next = chunks[i++];
      if (next instanceof Error) controller.error(next);
      else controller.enqueue(next);
    },
    cancel: () => void log.push("cancelled"),
  });
  return Object.setPrototypeOf(s, bareProto()) as ReadableStream & AsyncIterable<unknown>;
}

describe("stream iteration where the engine lacks it", () => {
  test("yields every chunk in order and releases the lock at the end", async () => {
    const s = stream(["a", "b", "c"]);
    const seen: unknown[] = [];
    for await (const chunk of s) seen.push(chunk);
    expect(seen).toEqual(["a", "b", "c"]);
    expect(s.locked).toBe(false);
  });

  test("leaving the loop early cancels the stream unless asked not to", async () => {
    for (const [preventCancel, expected] of [
      [false, ["cancelled"]],
      [true, []],
    ] as const) {
      const log: string[] = [];
      const s = stream(["a", "b", "c"], log);
      const iterable = (s as unknown as { values(o: object): AsyncIterable<unknown> }).values({ preventCancel });
      for await (const chunk of iterable) if (chunk === "a") break;
      expect(log).toEqual(expected);
      expect(s.locked).toBe(false);
    }
  });

  test("a stream error reaches the loop", async () => {
    const s = stream(["a", new Error("broken")]);
    await expect(
      (async () => {
        for await (const _ of s) void _;
      })(),
    ).rejects.toThrow("broken");
    expect(s.locked).toBe(false);
  });

  test("an engine's own iterator is left in place", () => {
    const own = async function* () {};
    const proto = { [Symbol.asyncIterator]: own };
    ensureStreamIteration(proto);
    expect(proto[Symbol.asyncIterator]).toBe(own);
  });
});
