// @vitest-environment node
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { KernelError } from "../../models/kernel-request";
import { GENERIC_TEXT } from "../../frame/errors/code-texts";
import { createRequests, kernelScope, runKey, type KernelRequests } from "./requests";
import { ENGINE_ERROR_TEXTS, engineErrorCode, engineErrorText } from "./errors";

const SCOPE = kernelScope("acc-1");

function recorder(answer: unknown = {}) {
  const sent: Record<string, unknown>[] = [];
  const requests = createRequests(
    async (payload) => {
      sent.push(payload);
      return answer;
    },
    SCOPE,
    "exec-1",
  );
  return { sent, requests };
}

// Every wrapper with all its optional fields filled in.
const CALLS: [string, (r: KernelRequests) => Promise<unknown>, string[]][] = [
  [
    "Start",
    (r) =>
      r.start({
        commandId: "c1",
        chatId: "chat",
        request: { text: "t", messages: [], tools: [], binding: {}, toolRoutes: [], assistantId: "a", storageKey: "k", userInput: "t", sourcePaths: [] },
        config: {},
      }),
    ["commandId", "chatId", "request", "config"],
  ],
  ["Resume", (r) => r.resume("run", "int", { version: 2 }), ["runId", "interruptionId", "executionBudget"]],
  ["Answer", (r) => r.answer("run", "q", "yes", ["/a"]), ["runId", "questionId", "answer", "sourcePaths"]],
  ["Steer", (r) => r.steer("run", "in", "text"), ["runId", "inputId", "text"]],
  ["Pause", (r) => r.pause("run"), ["runId"]],
  ["Cancel", (r) => r.cancel("run"), ["runId"]],
  ["List", (r) => r.list("chat"), ["chatId"]],
  ["Snapshot", (r) => r.snapshot("run"), ["runId"]],
  ["History", (r) => r.history("run", "turns", 0, 10), ["runId", "kind", "offset", "limit"]],
  ["Recover", (r) => r.recover("run"), ["runId", "executorId"]],
  ["Work", (r) => r.work("run"), ["runId", "executorId"]],
  ["Claim", (r) => r.claim("w"), ["workId", "executorId"]],
  ["Complete", (r) => r.complete("w", { status: "succeeded" }), ["workId", "executorId", "result"]],
  ["Fail", (r) => r.fail("w", { code: "model_error", message: "m" }), ["workId", "executorId", "error"]],
  ["PermitWork", (r) => r.permitWork("w", true, "permit"), ["workId", "executorId", "allowed", "permit"]],
  [
    "BeginAttempt",
    (r) => r.beginAttempt("w", { attemptId: "at", estimatedInputTokens: 5, contextEstimateScale: 1, maxOutputTokens: 9 }),
    ["workId", "executorId", "attemptId", "estimatedInputTokens", "contextEstimateScale", "maxOutputTokens"],
  ],
  ["ReportAttempt", (r) => r.reportAttempt("w", "at", {}), ["workId", "executorId", "attemptId", "report"]],
  [
    "ReportModel",
    (r) => r.reportModel("w", { version: 1, phase: "p", status: "s", durationMs: 1, channels: [], inputTokens: 1, outputTokens: 1 }),
    ["workId", "executorId", "report"],
  ],
  ["StoreToolResultPart", (r) => r.storeToolResultPart("w", "text"), ["workId", "executorId", "part"]],
  ["ExploreProject", (r) => r.engineTool("ExploreProject", "w"), ["workId", "executorId"]],
  ["ResearchWeb", (r) => r.engineTool("ResearchWeb", "w"), ["workId", "executorId"]],
  ["ReadFile", (r) => r.engineTool("ReadFile", "w"), ["workId", "executorId"]],
  ["WriteFile", (r) => r.engineTool("WriteFile", "w"), ["workId", "executorId"]],
  ["ReadSource", (r) => r.engineTool("ReadSource", "w"), ["workId", "executorId"]],
  ["ReadResearchFile", (r) => r.engineTool("ReadResearchFile", "w"), ["workId", "executorId"]],
  ["RefreshMailTools", (r) => r.refreshMailTools("run"), ["runId"]],
  ["UndoFiles", (r) => r.undoFiles("run", "chat", "cp"), ["runId", "chatId", "checkpointId"]],
  ["ReconcileEffect", (r) => r.reconcileEffect("run", "op", "rec"), ["runId", "operationId", "reconciliationId"]],
  ["ResultStorage", (r) => r.resultStorage(), []],
  ["ArchiveResults", (r) => r.archiveResults(), []],
  ["IncreaseResultQuota", (r) => r.increaseResultQuota(), []],
  ["PinResults", (r) => r.pinResults("run", true), ["runId", "pinned"]],
  ["Jobs", (r) => r.jobs("run"), ["runId"]],
  ["CancelJob", (r) => r.cancelJob("run", "job"), ["runId", "jobId"]],
  ["JobOutput", (r) => r.jobOutput("run", "job", 0, 100), ["runId", "jobId", "offset", "limit"]],
  ["IncreaseJobQuota", (r) => r.increaseJobQuota("run"), ["runId"]],
  ["Attempts", (r) => r.attempts("run", 0, 10), ["runId", "offset", "limit"]],
  ["ReconcileHistory", (r) => r.reconcileHistory("run", "rec", []), ["runId", "reconciliationId", "batch"]],
  ["Reconciliations", (r) => r.reconciliations("run"), ["runId"]],
  ["ExportResearch", (r) => r.exportResearch("run", "chat"), ["runId", "chatId"]],
  ["VerifyResearch", (r) => r.verifyResearch("run", "chat", "pkg"), ["runId", "chatId", "packageId"]],
  ["BeginAuxiliary", (r) => r.beginAuxiliary("review", 1, "aux:1"), ["category", "httpAllowance", "reservationId"]],
];

// The native gate's own table: each command's admitted keys, read from its
// source so the two cannot drift apart.
function gateKeys(): Map<string, string[]> {
  const source = readFileSync(resolve(__dirname, "../../../../src/agent_kernel/validate.cpp"), "utf8");
  const table = new Map<string, string[]>();
  for (const row of source.matchAll(/\{"([A-Za-z]+)",\s*\{([^}]*)\}/g)) {
    table.set(row[1], [...row[2].matchAll(/"([A-Za-z]+)"/g)].map((m) => m[1]));
  }
  return table;
}

describe("kernel command wrappers", () => {
  const gate = gateKeys();

  test.each(CALLS)("%s sends exactly its keys, all admitted by the gate", async (command, call, keys) => {
    const { sent, requests } = recorder();
    await call(requests);
    expect(sent).toHaveLength(1);
    const { command: name, scope, ...fields } = sent[0];
    expect(name).toBe(command);
    expect(scope).toEqual({ accountId: "acc-1", workspaceId: "desktop" });
    expect(Object.keys(fields).sort()).toEqual([...keys].sort());
    const admitted = gate.get(command);
    expect(admitted, `the gate knows ${command}`).toBeDefined();
    for (const key of keys) expect(admitted).toContain(key);
  });

  test("optional fields left out are not sent at all", async () => {
    const { sent, requests } = recorder();
    await requests.resume("run", "int");
    await requests.permitWork("w", false);
    await requests.beginAttempt("w", { attemptId: "at", estimatedInputTokens: 0 });
    await requests.fail("w", { code: "c", message: "m" });
    expect(sent.map(({ command, scope: _, ...rest }) => [command, rest])).toEqual([
      ["Resume", { runId: "run", interruptionId: "int" }],
      ["PermitWork", { workId: "w", executorId: "exec-1", allowed: false }],
      ["BeginAttempt", { workId: "w", executorId: "exec-1", attemptId: "at", estimatedInputTokens: 0 }],
      ["Fail", { workId: "w", executorId: "exec-1", error: { code: "c", message: "m" } }],
    ]);
  });

  test("a stored result part is text at index 0", async () => {
    const { sent, requests } = recorder();
    await requests.storeToolResultPart("w", "long");
    expect(sent[0].part).toEqual({ kind: "text", index: 0, text: "long" });
  });

  test("a refusal of the engine becomes an error with its code", async () => {
    const requests = createRequests(
      async () => {
        throw "Kernel: steering_limit";
      },
      SCOPE,
      "exec-1",
    );
    await expect(requests.steer("run", "in", "x")).rejects.toMatchObject({ code: "steering_limit" });
  });

  test("runs are keyed by account, workspace and chat", () => {
    expect(runKey(SCOPE, "chat-9")).toBe('["acc-1","desktop","chat-9"]');
  });
});

describe("engine error texts", () => {
  test.each([
    ["a code on the error", new KernelError("not_found"), "Задача не найдена."],
    ["the word after Kernel: in a message", new Error("failed: Kernel: terminal_run"), "Эта задача уже завершена."],
    ["a plain string", "Kernel: queue_limit", ENGINE_ERROR_TEXTS.queue_limit],
    ["the machine named in the restart advice", new KernelError("owner_gate_ambiguous"), "У старой блокировки нет проверяемого владельца. Перезапустите Linux, чтобы безопасно восстановить сервис."],
    ["an unknown code keeps its own message", new KernelError("weird_code", "Что-то своё"), "Что-то своё"],
    ["an error without a code keeps its message", new Error("сеть недоступна"), "сеть недоступна"],
    ["an unknown code alone is a sentence with the code below it", new KernelError("weird_code"), `${GENERIC_TEXT}\nКод ошибки: weird_code`],
    ["nothing known at all", {}, GENERIC_TEXT],
  ])("%s", (_name, error, text) => {
    expect(engineErrorText(error)).toBe(text);
  });

  test("an unknown system is named as the computer", () => {
    expect(engineErrorText(new KernelError("owner_gate_ambiguous"), null)).toContain("Перезапустите компьютер,");
  });

  test.each([
    ["Kernel: job_limit", "job_limit"],
    ["Kernel: ", null],
    ["no code here", null],
    [`Kernel: ${"a".repeat(65)}`, null],
  ])("the code of %j is %j", (message, code) => {
    expect(engineErrorCode(new Error(message))).toBe(code);
  });
});
