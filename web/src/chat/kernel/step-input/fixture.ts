// A small engine run for the step-input tests: three finished turns, an
// answered question and an applied steering input.
import type { ToolEntry } from "../../tools/types";
import type { JournalTurn, RunView, ToolReceipt } from "./types";

export function tool(safeName: string): ToolEntry {
  const serverId = safeName.startsWith("project_") ? "zendrik-project" : safeName.startsWith("zendrik_") ? "zendrik-history" : "zendrik-plugins";
  return {
    serverId,
    mcpName: safeName,
    sourceIdentity: JSON.stringify([serverId, safeName]),
    safeName,
    description: `${safeName.replace(/_/g, " ")} tool`,
    inputSchema: { type: "object" },
    builtIn: true,
  };
}

export const CATALOGUE = ["tools_load", "project_list_files", "project_read_file", "project_write_file", "project_run_command"].map(tool);

export function turn(index: number, calls: [name: string, args: Record<string, unknown>, receipt: ToolReceipt][], text = `ход ${index}`): JournalTurn {
  const ids = calls.map((_, i) => `op-${index}-${i}`);
  return {
    index,
    steps: [
      { kind: "model", content: text, reasoning: `мысль ${index}`, toolCalls: calls.map(([name, args], i) => ({ id: ids[i], name, arguments: JSON.stringify(args) })) },
      ...calls.map(([, , receipt], i) => ({ kind: "tool" as const, callId: ids[i], receipt })),
    ],
  };
}

export const ok = (data: unknown = "ok"): ToolReceipt => ({ status: "succeeded", data });
export const failed = (message: string, code = "tool_failed"): ToolReceipt => ({ status: "failed", error: { code, message } });

export function fixtureRun(over: Partial<RunView> = {}): RunView {
  return {
    id: "run-1",
    phase: "work",
    turnIndex: 3,
    counters: { steps: { used: 3, limit: 32 }, modelRequests: { used: 3, limit: 64 }, stalledTurns: { used: 0, limit: 3 } },
    task: null,
    journal: {
      turns: [
        turn(0, [["project_read_file", { path: "src/a.ts" }, ok("export const a = 1;")]]),
        turn(1, [["project_run_command", { command: "npm test" }, { status: "failed", data: { exitCode: 1, output: "1 failed" } }]]),
        turn(2, [["project_write_file", { path: "src/a.ts", content: "x" }, ok()]]),
      ],
      historyWindowStart: 0,
      compactionMark: 0,
    },
    answers: [{ questionId: "q1", kind: "confirmation", question: "Переписать тест?", answer: "Да", turnIndex: 1, answeredAt: "2026-01-01T10:00:00Z" }],
    steering: [{ id: "s1", text: "Не трогай README", turnIndex: 2 }],
    request: { text: "Почини тест", messages: [{ role: "system", content: "Ты — ассистент." }, { role: "user", content: "Почини тест" }] },
    config: {},
    ...over,
  };
}
