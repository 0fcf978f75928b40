// The attempt relay in the page: a kernel client observing a chat's
// background run pages the engine's attempts and sends each attempt's
// started and final records once through agent_kernel_diagnostics; after a
// reload the new client sends only what was not sent before. The engine is
// a fake answering List, Snapshot, Work and Attempts from the test's run
// and attempt list.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage } from "./harness";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const SCOPE = { accountId: USER.id, workspaceId: "desktop" };
const CHAT = "chat-1";
const uuid = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;

// The fake engine's run and attempts; the test changes them.
const engine = {
  state: "running",
  revision: 1,
  attempts: [] as Record<string, unknown>[],
};
const snapshot = () => ({
  id: "run-1",
  chatId: CHAT,
  scope: SCOPE,
  state: engine.state,
  revision: engine.revision,
  config: { executor: "background-v1" },
  request: { assistantId: "a-1" },
  turns: [],
});
const attempt = (i: number, status: string, extra: Record<string, unknown> = {}) => ({
  attemptId: uuid(i),
  turnIndex: i,
  phase: "work",
  format: "compatible",
  modelId: "m",
  promptTokens: 50,
  startedAt: 1_765_000_000_000 + i,
  durationMs: 30,
  channels: { text: { packets: 1, characters: 4, firstMs: 10, lastMs: 10 } },
  finishReason: "stop",
  status,
  ...extra,
});

function kernel(payload: Record<string, unknown>): unknown {
  switch (payload.command) {
    case "List":
      return { runs: [snapshot()] };
    case "Snapshot":
      return snapshot();
    case "Work":
      return { work: [] };
    case "Attempts": {
      const offset = Number(payload.offset ?? 0);
      const page = engine.attempts.slice(offset, offset + Number(payload.limit ?? 128));
      return { attempts: page, nextOffset: offset + page.length < engine.attempts.length ? offset + page.length : null };
    }
    default:
      throw new Error("Kernel: unsupported_command");
  }
}

const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8")) as Record<string, { file: string }>;

// Loads the kernel chunk into the page and has a new client (as a page load
// makes) observe the chat, sending its records through the bridge.
async function observe(p: FakePage): Promise<void> {
  await p.page.locator(".workspace").waitFor();
  const url = JSON.stringify(`${harness.origin}/${manifest()["src/chat/kernel/index.ts"].file}`);
  await p.page.evaluate(`import(${url}).then((kernel) => {
    const bridge = window.zendrikDesktop;
    const client = kernel.createKernelClient({
      invoke: (payload) => bridge.agentKernelRequest(payload),
      execute: async () => ({ status: "succeeded", data: "" }),
      diagnostics: (record) => bridge.agentKernelDiagnostics(record),
    });
    const policy = { mode: "bypass", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };
    const scope = ${JSON.stringify(SCOPE)};
    void client.observeBackground(scope, ${JSON.stringify(CHAT)}, {
      execution: { routes: [], scope, internetForbidden: false, policy: () => policy },
      onProjection: () => {},
      onSaved: () => {},
      onError: () => {},
      signal: new AbortController().signal,
    });
  })`);
}

const records = (p: FakePage) => p.callsOf("agent_kernel_diagnostics").map((c) => c.args.record as { attemptId: string; status: string; turnIndex: number; runId: string });

describe("the attempt relay", () => {
  test("background attempts are relayed once, also across a reload", async () => {
    engine.attempts = [attempt(0, "succeeded"), attempt(1, "running")];
    const p = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: {
        agent_kernel_request: (args) => kernel(args.payload as Record<string, unknown>),
        agent_kernel_status: () => ({ available: true, background: true, engine: "zendrik-kernel-v1", protocolVersion: 4 }),
        agent_kernel_diagnostics: () => ({ recorded: true }),
      },
    });
    await observe(p);
    await until(() => records(p).length >= 3 || null, "the first attempts' records", WAIT_MS);
    expect(records(p).map((r) => [r.turnIndex, r.status])).toEqual([
      [0, "started"],
      [0, "answer"],
      [1, "started"],
    ]);
    expect(records(p)[1]).toMatchObject({ runId: "run-1", attemptId: `attempt:${uuid(0)}` });

    // The page reloads while attempt 1 runs; then it fails, another one
    // completes and the run ends.
    await p.page.reload();
    engine.attempts = [attempt(0, "succeeded"), attempt(1, "failed", { errorCode: "inference_timeout" }), attempt(2, "succeeded", { finishReason: "tool_calls" })];
    await observe(p);
    await until(() => records(p).length >= 6 || null, "the later records", WAIT_MS);
    engine.state = "failed";
    engine.revision = 2;
    // The run's end pages the attempts once more: nothing new goes out.
    const asked = () => p.callsOf("agent_kernel_request").filter((c) => (c.args.payload as { command: string }).command === "Attempts").length;
    const before = asked();
    const read = () => p.callsOf("agent_kernel_request").filter((c) => (c.args.payload as { command: string }).command === "Snapshot").length;
    await until(() => (asked() > before && read() > 0) || null, "the attempts paged at the end, then the saved runs read", WAIT_MS);
    await until(() => records(p).length >= 6 || null, "every record", WAIT_MS);
    expect(records(p).map((r) => [r.turnIndex, r.status])).toEqual([
      [0, "started"],
      [0, "answer"],
      [1, "started"],
      [1, "failed"],
      [2, "started"],
      [2, "actions"],
    ]);
    const keys = records(p).map((r) => `${r.attemptId}:${r.status === "started" ? "started" : "final"}`);
    expect(new Set(keys).size).toBe(keys.length);
    p.assertClean();
    await p.context.close();
  });
});
