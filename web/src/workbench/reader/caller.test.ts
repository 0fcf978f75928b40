// @vitest-environment node
// The page side of extraction against a scripted stand-in worker: the order
// of its checks, each way an extraction ends, and that the worker is always
// terminated.
import { afterEach, describe, expect, test, vi } from "vitest";
import { CALLER_TEXTS, extractDocument, setReaderWorkerFactory } from "./caller";
import { timeLimit } from "./caller";

type Script = (w: FakeWorker, message: { type: string; bytes: ArrayBuffer; name: string }) => void;

class FakeWorker {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  onmessageerror: ((e: MessageEvent) => void) | null = null;
  terminated = false;
  posted: { type: string; bytes: ArrayBuffer; name: string }[] = [];
  constructor(private readonly script: Script) {}
  postMessage(message: { type: string; bytes: ArrayBuffer; name: string }) {
    this.posted.push(message);
    this.script(this, message);
  }
  answer(data: unknown) {
    queueMicrotask(() => this.onmessage?.({ data } as MessageEvent));
  }
  terminate() {
    this.terminated = true;
  }
}

let made: FakeWorker[] = [];
function useWorker(script: Script) {
  made = [];
  setReaderWorkerFactory(() => {
    const w = new FakeWorker(script);
    made.push(w);
    return w as unknown as Worker;
  });
}

afterEach(() => {
  setReaderWorkerFactory(null);
  vi.restoreAllMocks();
});

const bytes = new TextEncoder().encode("hello");
const HELLO_SHA256 = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const ok = { status: "ok", blocks: [{ locator: { kind: "line", line: 1 }, text: "hello" }], limitations: [], metadata: {} };

describe("before any worker", () => {
  test("more than 16 MiB is refused before hashing or starting a worker", async () => {
    const digest = vi.spyOn(crypto.subtle, "digest");
    useWorker(() => {});
    const r = await extractDocument(new Uint8Array(16 * 1024 * 1024 + 1), "big.txt");
    expect([r.status, r.limitations, r.fingerprint]).toEqual(["resource_limit", [CALLER_TEXTS.tooLarge], null]);
    expect(digest).not.toHaveBeenCalled();
    expect(made).toEqual([]);
  });

  test.each<[string, unknown, AbortSignal | undefined, string, string]>([
    ["a string", "hello", undefined, "corrupt", CALLER_TEXTS.notBytes],
    ["an aborted signal", bytes, AbortSignal.abort(), "cancelled", CALLER_TEXTS.cancelled],
  ])("%s gives %s", async (_w, input, signal, status, text) => {
    useWorker(() => {});
    const r = await extractDocument(input, "a.txt", { signal });
    expect([r.status, r.limitations, r.blocks]).toEqual([status, [text], []]);
    expect(made).toEqual([]);
  });

  test("a failing fingerprint is unavailable", async () => {
    vi.spyOn(crypto.subtle, "digest").mockRejectedValue(new Error("no"));
    useWorker(() => {});
    const r = await extractDocument(bytes, "a.txt");
    expect([r.status, r.limitations]).toEqual(["unavailable", [CALLER_TEXTS.noHash]]);
  });
});

describe("with the worker", () => {
  test("a valid answer gets the fingerprint; the bytes are a transferred copy; the worker ends", async () => {
    useWorker((w) => w.answer({ ...ok, extra: "dropped", blocks: [{ ...ok.blocks[0], secret: 1 }] }));
    const input = bytes.slice();
    const r = await extractDocument(input, "dir/Notes.TXT");
    expect(r).toEqual({
      name: "dir/Notes.TXT",
      format: "txt",
      status: "ok",
      fingerprint: HELLO_SHA256,
      blocks: ok.blocks,
      metadata: {},
      limitations: [],
    });
    expect(made[0].posted[0].type).toBe("extract");
    expect(made[0].posted[0].name).toBe("dir/Notes.TXT");
    expect(made[0].posted[0].bytes).not.toBe(input.buffer);
    expect(input.byteLength).toBe(5);
    expect(made[0].terminated).toBe(true);
  });

  test.each<[string, Script, string, string]>([
    ["an answer without lists", (w) => w.answer({ status: "ok" }), "unavailable", CALLER_TEXTS.invalid],
    ["an unknown status", (w) => w.answer({ ...ok, status: "fine" }), "unavailable", CALLER_TEXTS.invalid],
    ["a block without a locator", (w) => w.answer({ ...ok, blocks: [{ text: "x" }] }), "unavailable", CALLER_TEXTS.invalid],
    ["a worker error", (w) => queueMicrotask(() => w.onerror?.({ preventDefault() {} } as ErrorEvent)), "unavailable", CALLER_TEXTS.workerError],
    ["an unreadable answer", (w) => queueMicrotask(() => w.onmessageerror?.({} as MessageEvent)), "unavailable", CALLER_TEXTS.unreadable],
    ["a parser that never answers", () => {}, "resource_limit", CALLER_TEXTS.timeout],
    ["a failed transfer", () => { throw new DataCloneError(); }, "unavailable", CALLER_TEXTS.noTransfer],
  ])("%s gives %s with its sentence, and the worker ends", async (_w, script, status, text) => {
    useWorker(script);
    const r = await extractDocument(bytes, "a.txt", { timeLimitMs: 1 });
    expect([r.status, r.limitations, r.blocks, r.fingerprint]).toEqual([status, [text], [], HELLO_SHA256]);
    expect(made[0].terminated).toBe(true);
  });

  test("an abort while parsing cancels and ends the worker", async () => {
    const controller = new AbortController();
    useWorker(() => queueMicrotask(() => controller.abort()));
    const r = await extractDocument(bytes, "a.txt", { signal: controller.signal });
    expect([r.status, r.limitations]).toEqual(["cancelled", [CALLER_TEXTS.cancelled]]);
    expect(made[0].terminated).toBe(true);
  });

  test("a worker that cannot start is unavailable", async () => {
    setReaderWorkerFactory(() => {
      throw new Error("no workers here");
    });
    const r = await extractDocument(bytes, "a.txt");
    expect([r.status, r.limitations]).toEqual(["unavailable", [CALLER_TEXTS.noWorker]]);
  });

  test.each([
    [undefined, 20_000],
    [0, 1],
    [-5, 1],
    [500, 500],
    [60_000, 20_000],
    [Number.NaN, 20_000],
  ])("a requested time limit of %s ms runs as %s ms", (requested, effective) => {
    expect(timeLimit(requested)).toBe(effective);
  });
});

class DataCloneError extends Error {}
