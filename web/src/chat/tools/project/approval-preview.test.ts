// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ApprovalAsk } from "../approvals/queue";
import { approvalStep } from "../executor";
import type { ExecutorAsk } from "../executor/execute";
import { approvalChange, type ReadCurrent } from "./approval-preview";

const files: Record<string, Record<string, unknown>> = {
  "a.txt": { binary: false, content: "one\ntwo\ntwo\n", truncated: false },
  "bin.dat": { binary: true, content: "", truncated: false },
  "huge.log": { binary: false, content: "start", truncated: true },
};
const read: ReadCurrent = async (_folder, relative) => (relative in files ? { ok: true, value: files[relative] } : { ok: false, text: `файл не найден: ${relative}` });

describe("the file-change dialog's preview", () => {
  test.each<[string, string, Record<string, unknown>, unknown]>([
    ["a new file is marked new", "project_write_file", { path: "new.md", content: "hi\n" }, { path: "new.md", create: true, diff: "Diff (предпросмотр, +1/-0):\n+ 1: hi" }],
    ["an append shows the text added at the end", "project_write_file", { path: "/p/a.txt", content: "three\n", mode: "append" }, { path: "a.txt", create: false, diff: "Diff (предпросмотр, +1/-0):\n+ 4: three" }],
    ["a binary file shows no text", "project_write_file", { path: "bin.dat", content: "x" }, { path: "bin.dat", create: false, diff: null }],
    ["a cut-short file shows no text", "project_edit_file", { path: "huge.log", old_text: "start", new_text: "x" }, { path: "huge.log", create: false, diff: null }],
    ["an edit applies the replacement", "project_edit_file", { path: "a.txt", old_text: "one", new_text: "ONE" }, { path: "a.txt", create: false, diff: "Diff (предпросмотр, +1/-1):\n- 1: one\n+ 1: ONE" }],
    ["replace_all applies every occurrence", "project_edit_file", { path: "a.txt", old_text: "two", new_text: "2", replace_all: true }, { path: "a.txt", create: false, diff: "Diff (предпросмотр, +2/-2):\n- 2: two\n- 3: two\n+ 2: 2\n+ 3: 2" }],
    ["an old text found twice without replace_all", "project_edit_file", { path: "a.txt", old_text: "two", new_text: "2" }, { path: "a.txt", create: false, diff: null }],
    ["an old text not found", "project_edit_file", { path: "a.txt", old_text: "zzz", new_text: "2" }, { path: "a.txt", create: false, diff: null }],
    ["an empty old text", "project_edit_file", { path: "a.txt", old_text: "", new_text: "2" }, { path: "a.txt", create: false, diff: null }],
    ["an edit of a missing file", "project_edit_file", { path: "gone.txt", old_text: "a", new_text: "b" }, { path: "gone.txt", create: false, diff: null }],
    ["no path", "project_write_file", { content: "x" }, undefined],
  ])("%s", async (_name, tool, args, expected) => {
    expect(await approvalChange(tool, args, "/p", read)).toEqual(expected);
  });

  test("an edit's replacement text is taken literally", async () => {
    const shown = await approvalChange("project_edit_file", { path: "a.txt", old_text: "one", new_text: "$&$&" }, "/p", read);
    expect(shown?.diff).toContain("+ 1: $&$&");
  });
});

test("a write that asks opens the file-change dialog with the previewed diff", async () => {
  const asked: ApprovalAsk[] = [];
  const approve = approvalStep({
    request: async (ask) => {
      asked.push(ask);
      return { choice: "refused", text: "no" };
    },
    changeOf: (tool, args, folder) => approvalChange(tool, args, folder, read),
  });
  const entry = { serverId: "zendrik-project", mcpName: "project_write_file", sourceIdentity: "", safeName: "project_write_file", description: "", inputSchema: {}, builtIn: true };
  const route = { id: "project_write_file", serverId: "zendrik-project", name: "project_write_file" };
  const item = { workId: "w", executorId: "e", runId: "r", operationId: "o", chatId: "c", toolName: "project_write_file", arguments: { path: "new.md", content: "hi\n" } };
  const run = { routes: [route], scope: { accountId: "acc", workspaceId: "w" }, internetForbidden: false, folder: "/p", store: null, policy: () => ({ mode: "manual" as const, rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false }) };
  const ask: ExecutorAsk = { entry, route, item, kind: "change", decision: "ask", run };
  expect(await approve(ask, new AbortController().signal)).toEqual({ outcome: "refused", text: "no" });
  expect(asked[0]).toMatchObject({ kind: "fileChange", path: "new.md", create: true, diff: "Diff (предпросмотр, +1/-0):\n+ 1: hi", alwaysPattern: "project:/p" });
});
