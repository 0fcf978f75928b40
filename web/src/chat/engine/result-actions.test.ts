// @vitest-environment node
import { describe, expect, test } from "vitest";
import { ManualClock } from "../../../test/kernel-engine";
import { createRequests, kernelScope } from "../kernel/requests";
import type { ChatMessage } from "../messages";
import { createChatEngine, type ChatEngineDeps } from "./engine";
import type { ResultCommand } from "./result-actions";

const SNAPSHOT = { id: "run-1", state: "paused", revision: 4, scope: { accountId: "acc", workspaceId: "desktop" }, request: { assistantId: "asst-2" } };
const MESSAGES: ChatMessage[] = [
  { id: "user-1", role: "user", content: "сделай", timestamp: 1 },
  { id: "asst-2", role: "assistant", content: "работа", timestamp: 2, agentRun: { runId: "run-1", state: "completed" } },
  { id: "user-3", role: "user", content: "спасибо", timestamp: 3 },
  { id: "asst-4", role: "assistant", content: "пожалуйста", timestamp: 4 },
];

// An engine whose kernel requests are the real ones over a recording
// invoke that answers `answer` (a function of the payload).
function setup(answer: (payload: Record<string, unknown>) => unknown = () => ({})) {
  const payloads: Record<string, unknown>[] = [];
  const invoke = async (payload: Record<string, unknown>) => {
    payloads.push(payload);
    return answer(payload);
  };
  const deps: ChatEngineDeps = {
    chatId: "chat-1",
    accountId: "acc",
    storageKey: "key-1",
    clock: new ManualClock(),
    bridge: { agentKernelRequest: () => undefined },
    kernel: {
      stream: async () => ({ runId: "run-1", cancelled: false, text: "" }),
      steerChat: async () => ({ inputId: "s", snapshot: {} as never }),
      pauseChat: async () => null,
      cancelChat: async () => [],
      requestsFor: (scope) => createRequests(invoke as never, scope, "exec-1"),
    },
    kernelInput: () => ({ binding: {} }) as never,
    store: { write: async () => true },
    model: () => ({ id: "api:m", provider: "api", tools: true }),
    systemMessages: () => [],
    composeApiText: ({ text }) => text,
    materializeOriginals: async (a) => a,
    notify: () => undefined,
    newId: () => "id-7",
    onScreen: () => true,
    draw: () => undefined,
    messages: MESSAGES,
  };
  return { engine: createChatEngine(deps), payloads };
}

const scope = kernelScope("acc");

describe("result actions of a reply's run", () => {
  test.each<[ResultCommand, Record<string, unknown>, Record<string, unknown>]>([
    ["ReconcileEffect", { operationId: "op-1" }, { runId: "run-1", operationId: "op-1", reconciliationId: "reconcile:id-7" }],
    ["ReconcileEffect", { operationId: "op-1", reconciliationId: "reconcile:given" }, { runId: "run-1", operationId: "op-1", reconciliationId: "reconcile:given" }],
    ["ResultStorage", {}, {}],
    ["ArchiveResults", {}, {}],
    ["IncreaseResultQuota", {}, {}],
    ["PinResults", { pinned: true }, { runId: "run-1", pinned: true }],
    ["PinResults", {}, { runId: "run-1", pinned: false }],
    ["Jobs", {}, { runId: "run-1" }],
    ["CancelJob", { jobId: "job-2" }, { runId: "run-1", jobId: "job-2" }],
    ["JobOutput", { jobId: "job-2", offset: 4096 }, { runId: "run-1", jobId: "job-2", offset: 4096 }],
    ["IncreaseJobQuota", {}, { runId: "run-1" }],
  ])("%s %j goes to the engine as %j", async (command, fields, sent) => {
    const { engine, payloads } = setup();
    await engine.resultAction("asst-2", command, fields);
    expect(payloads).toEqual([{ command, scope, ...sent }]);
  });

  test("an answer carrying the run is shown in its reply; the engine's answer is returned", async () => {
    const { engine } = setup(() => ({ run: SNAPSHOT, outcome: "applied" }));
    expect(await engine.resultAction("asst-2", "ReconcileEffect", { operationId: "op-1" })).toMatchObject({ outcome: "applied" });
    expect(engine.state.messages[1]).toMatchObject({ agentRun: { runId: "run-1", state: "paused" } });
  });

  test("a reply without a run sends nothing; an engine refusal reaches the caller with its code", async () => {
    const { engine, payloads } = setup(() => {
      throw new Error("Kernel: terminal_run");
    });
    expect(await engine.resultAction("asst-4", "Jobs")).toBeNull();
    expect(await engine.researchPackage("asst-4")).toBeNull();
    expect(payloads).toEqual([]);
    await expect(engine.resultAction("asst-2", "Jobs")).rejects.toMatchObject({ code: "terminal_run" });
  });

  test("the research package is exported, or verified by its id", async () => {
    const { engine, payloads } = setup(() => ({ packageId: "a".repeat(64) }));
    expect(await engine.researchPackage("asst-2")).toEqual({ packageId: "a".repeat(64) });
    await engine.researchPackage("asst-2", "b".repeat(64));
    expect(payloads).toEqual([
      { command: "ExportResearch", scope, runId: "run-1", chatId: "chat-1" },
      { command: "VerifyResearch", scope, runId: "run-1", chatId: "chat-1", packageId: "b".repeat(64) },
    ]);
  });
});
