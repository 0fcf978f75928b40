// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ToolExecutor } from "../tools/executor";
import { BRIDGE_CODE_TEXTS, ProjectFiles } from "../tools/project/files";
import { durableFileBridges } from "./durable";
import type { WorkItem } from "./poll";
import type { KernelRequests } from "./requests";
import { runToolWork, type ToolWorkContext } from "./work";

const engineAnswering = (answer: unknown) => {
  const calls: string[] = [];
  return {
    calls,
    requests: {
      engineTool: async (command: string, workId: string) => {
        calls.push(`${command}:${workId}`);
        return answer;
      },
    } as unknown as Pick<KernelRequests, "engineTool">,
  };
};

describe("durable file bridges", () => {
  test.each([
    ["an overwrite", { mode: "overwrite" as const, contents: "a\nB\nc\n", expectedSha256: "f".repeat(64) }, "a\nb\nc\n", { isNew: false, added: 1, removed: 1 }],
    ["an append", { mode: "append" as const, contents: "d\n" }, "a\n", { isNew: false, added: 1, removed: 0 }],
    ["a new file", { mode: "overwrite" as const, contents: "x\ny\n", expectedSha256: "absent" }, "", { isNew: true, added: 2, removed: 0 }],
    // The engine's word on whether it created the file outranks the page's digest.
    ["an existing file sent as absent", { mode: "overwrite" as const, contents: "x\n", expectedSha256: "absent" }, "y\n", { isNew: false, added: 1, removed: 1 }, { isNew: false }],
  ])("%s gets its change preview from the old text the engine returns", async (_name, request, before, change, engine: object = {}) => {
    const { requests, calls } = engineAnswering({ path: "f.txt", full: "/p/f.txt", bytes: 6, sha256: "a".repeat(64), before, ...engine });
    const answer = (await durableFileBridges(requests, "work-1").write({ path: "f.txt", ...request })) as { change: unknown };
    expect(calls).toEqual(["WriteFile:work-1"]);
    expect(answer.change).toMatchObject({ path: "f.txt", ...change });
  });

  test("without the old text (a large or binary file) no preview is made up", async () => {
    const { requests } = engineAnswering({ path: "f.bin", full: "/p/f.bin", bytes: 6, sha256: "a".repeat(64) });
    const answer = await durableFileBridges(requests, "w").write({ path: "f.bin", mode: "overwrite", contents: "x", expectedSha256: "b".repeat(64) });
    expect(answer).not.toHaveProperty("change");
  });

  test.each(["file_changed", "no_verified_version"])("an engine refusal %s reaches the project tools as their own refusal text", async (code) => {
    const { requests } = engineAnswering({ error: { code } });
    const files = new ProjectFiles({} as never, { bridges: durableFileBridges(requests, "w") } as never, "/p");
    expect(await files.write({ path: "f.txt", mode: "overwrite", contents: "x", expectedSha256: "c".repeat(64) })).toEqual({ ok: false, text: BRIDGE_CODE_TEXTS[code] });
    expect(files.has("project_read_file")).toBe(true);
  });
});

describe("a work item's bridges", () => {
  test.each([
    [true, true],
    [false, false],
  ])("a run with a file checkpoint (%s) hands the project tools the read and write bridges (%s)", async (durable, handed) => {
    const seen: Record<string, unknown>[] = [];
    const execute: ToolExecutor = async (_item, run) => {
      seen.push((run.bridges?.files ?? {}) as Record<string, unknown>);
      return { status: "succeeded", data: "" } as never;
    };
    const requests = {
      executorId: "exec-1",
      invoke: async () => null,
      claim: async () => ({ claimed: true }),
      complete: async () => null,
      engineTool: async () => ({}),
    } as unknown as KernelRequests;
    const context: ToolWorkContext = { requests, chatId: "chat", execute, run: {} as never, durable: () => durable };
    await runToolWork({ id: "work-1", runId: "run-1", kind: "tool", operation: { id: "op", toolId: "project_write_file" } } as WorkItem, context, new AbortController().signal);
    expect(typeof seen[0].write === "function").toBe(handed);
    expect(typeof seen[0].read === "function").toBe(handed);
    expect(seen[0].workId).toBe("work-1");
  });
});
