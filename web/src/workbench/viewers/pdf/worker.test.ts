// @vitest-environment node
// The window's kept pdf.js worker against stand-in ports: documents share
// one worker that outlives them, and a failure retires the worker once its
// other documents are done, so the next document gets a fresh one.
import { afterEach, describe, expect, test } from "vitest";
import type { PDFWorker } from "pdfjs-dist";
import { leasePdfWorker, WORKER_FAILED_TEXT, type PdfWorkerLease } from "./worker";

class FakePort extends EventTarget {
  terminated = false;
  terminate() {
    this.terminated = true;
  }
}

class FakePdfWorker {
  destroyed = false;
  constructor(readonly options: { port: FakePort }) {}
  destroy() {
    this.destroyed = true;
  }
}

let ports: FakePort[] = [];
const makePort = () => {
  const port = new FakePort();
  ports.push(port);
  return port as unknown as Worker;
};
const lease = () => leasePdfWorker(FakePdfWorker as unknown as typeof PDFWorker, makePort);
const portOf = (l: PdfWorkerLease) => (l.worker as unknown as FakePdfWorker).options.port;
const ended = (port: FakePort) => port.terminated;

function usePorts() {
  ports = [];
}

afterEach(() => {
  // Retires whatever the test left kept, so the next test starts afresh.
  lease().release(true);
});

describe("the kept PDF worker", () => {
  test("documents one after another and side by side use one worker, which outlives them", () => {
    usePorts();
    const first = lease();
    first.release();
    const second = lease();
    const third = lease();
    expect(ports).toHaveLength(1);
    expect([portOf(second), portOf(third)]).toEqual([ports[0], ports[0]]);
    second.release();
    third.release();
    // Giving a lease back twice counts once.
    third.release();
    expect(ended(ports[0])).toBe(false);
    expect(portOf(lease())).toBe(ports[0]);
  });

  test.each<[string, (l: PdfWorkerLease, port: FakePort) => void]>([
    ["a document that failed to open", (l) => l.release(true)],
    [
      "a worker script that could not load",
      (l, port) => {
        port.dispatchEvent(new Event("error", { cancelable: true }));
        l.release(true);
      },
    ],
  ])("%s retires the worker once its other documents close; the next document gets a fresh one", async (_what, fail) => {
    usePorts();
    const open = lease();
    const failing = lease();
    fail(failing, ports[0]);
    // The other document keeps its worker until it closes.
    expect(ended(ports[0])).toBe(false);
    const next = lease();
    expect(portOf(next)).toBe(ports[1]);
    open.release();
    expect(ended(ports[0])).toBe(true);
    expect((open.worker as unknown as FakePdfWorker).destroyed).toBe(true);
    next.release();
    expect(ended(ports[1])).toBe(false);
  });

  test("a worker whose script cannot load fails its documents' opening", async () => {
    usePorts();
    const l = lease();
    ports[0].dispatchEvent(new Event("error", { cancelable: true }));
    await expect(l.failed).rejects.toThrow(WORKER_FAILED_TEXT);
    l.release(true);
    expect(ended(ports[0])).toBe(true);
  });
});
