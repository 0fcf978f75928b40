// The engine-backed kernel route of the page tests: `agent_kernel_request`
// goes to the stand-in engine (stand-ins/agent-engine) through its test
// host, native requests of the engine are answered by the test, and
// `agent_kernel_status` answers `background` as the test sets it. Every
// payload the page sends is appended to a recording that the suite's
// teardown replays through the kernel payload gate (gate-replay.ts).
import { appendFileSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { randomUUID } from "node:crypto";
import { TestHost, sseChunks, tempDirectory } from "../../../stand-ins/agent-engine/test/host.mjs";
import type { Handler } from "./harness";
import { recordingsDir } from "./gate-replay";

export type NativeHandler = (method: string, payload: Record<string, unknown>) => unknown;

export interface KernelRouteOptions {
  // What agent_kernel_status reports as `background` (default true).
  background?: boolean;
  // Answers the engine's native requests (ModelOpen/ModelRead, Tool,
  // ProjectRead, …): a result, `{error: code}`, or undefined for no answer.
  natives?: NativeHandler;
  // The engine's standin-control.json.
  control?: Record<string, unknown>;
}

export class KernelRoute {
  readonly payloads: Record<string, unknown>[] = [];
  background: boolean;
  natives: NativeHandler;
  private readonly recording = path.join(recordingsDir, `${process.pid}-${randomUUID()}.jsonl`);

  private constructor(
    private readonly host: TestHost,
    private readonly directory: string,
    options: KernelRouteOptions,
  ) {
    this.background = options.background ?? true;
    this.natives = options.natives ?? (() => ({ error: "native_unavailable" }));
  }

  static async start(options: KernelRouteOptions = {}): Promise<KernelRoute> {
    const directory = tempDirectory();
    if (options.control) writeFileSync(path.join(directory, "standin-control.json"), JSON.stringify(options.control));
    let route: KernelRoute | null = null;
    const host = new TestHost(directory, (method, payload) =>
      route ? route.natives(method, payload) : { error: "native_unavailable" },
    );
    route = new KernelRoute(host, directory, options);
    mkdirSync(recordingsDir, { recursive: true });
    await host.start();
    return route;
  }

  // The page's kernel commands, for PageOptions.handlers.
  handlers(): Record<string, Handler> {
    return {
      agent_kernel_status: () => ({
        available: true,
        background: this.background,
        engine: "zendrik-kernel-v1",
        protocolVersion: 4,
      }),
      agent_kernel_request: (args) => this.request(args.payload as Record<string, unknown>),
    };
  }

  // Sends one payload as the host would; an engine error rejects with
  // "Kernel: <code>", the text the page receives.
  request(payload: Record<string, unknown>): Promise<unknown> {
    this.payloads.push(payload);
    appendFileSync(this.recording, `${JSON.stringify(payload)}\n`);
    return this.host.request(payload);
  }

  // Commands the engine itself received, in order.
  get engineNatives() {
    return this.host.natives;
  }

  // Ends the engine and removes its folder here: the test workers are ended
  // without an exit event, so the host's exit-time clean-up never runs.
  async stop(): Promise<void> {
    await this.host.stop();
    rmSync(this.directory, { recursive: true, force: true });
  }
}

// A model whose streamed replies are scripted in order, for `natives`: each
// ModelOpen takes the next reply; reads answer its chunks, then done.
export function cannedModel(replies: Parameters<typeof sseChunks>[0][]): NativeHandler {
  const streams = new Map<string, string[]>();
  return (method, payload) => {
    if (method === "ModelOpen") {
      const reply = replies.shift();
      if (!reply) return { error: "no_more_replies" };
      streams.set(String(payload.id), sseChunks(reply));
      return { headers: { "content-type": "text/event-stream" }, status: 200 };
    }
    if (method === "ModelRead") {
      const chunks = streams.get(String(payload.id));
      if (!chunks) return { error: "native_stream_missing" };
      const data = chunks.shift();
      return data === undefined ? { done: true } : { data, done: false };
    }
    if (method === "ModelCancel") return { cancelled: true };
    return { error: "native_unavailable" };
  };
}

// A model behind a real HTTP endpoint (the runtime stand-in, a loopback
// server), for `natives`: ModelOpen posts the engine's body to its url and
// reads stream the answer's bytes as they come.
export function httpModel(): NativeHandler {
  const streams = new Map<string, ReadableStreamDefaultReader<Uint8Array>>();
  return async (method, payload) => {
    const id = String(payload.id);
    if (method === "ModelOpen") {
      const response = await fetch(String(payload.url), {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: String(payload.body),
      });
      if (response.body) streams.set(id, response.body.getReader());
      return { headers: Object.fromEntries(response.headers), status: response.status };
    }
    if (method === "ModelRead") {
      const reader = streams.get(id);
      if (!reader) return { done: true };
      const { done, value } = await reader.read();
      if (done) {
        streams.delete(id);
        return { done: true };
      }
      return { data: Buffer.from(value).toString("base64"), done: false };
    }
    if (method === "ModelCancel") {
      await streams.get(id)?.cancel();
      streams.delete(id);
      return { cancelled: true };
    }
    return { error: "native_unavailable" };
  };
}
