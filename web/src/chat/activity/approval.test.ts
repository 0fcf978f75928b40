// @vitest-environment node
// A write that waits for the user's approval, from the run's snapshot to
// what the reply shows: its row, its group's header and the status line,
// across the approval's states; and the line counts its receipt carries.
import { describe, expect, test } from "vitest";
import { activityItems } from "../markup/read";
import { projectSnapshot } from "../kernel/projection";
import type { RunSnapshot } from "../kernel/snapshot";
import { handlerResult } from "../tools/project/answer";
import { NO_VERSION_TEXT } from "../tools/project/files";
import { changePreview } from "../tools/project/preview";
import { hasCyrillic, translateText } from "../../frame/i18n/translate";
import { groupHeader, groupItems } from "./groups";
import { rowOf } from "./rows";
import { statusOfRun, statusText } from "./status";
import type { ExecItem } from "./types";
import "./texts";

const CALL = { id: "w1", function: { name: "project_write_file", arguments: '{"path":"notes.md","content":"1\\n2\\n3\\n4\\n"}' } };

// The run at one moment of the call: still asked about, approved and under
// way, or ended with `receipt`.
function runAt(moment: "asking" | "approved" | { receipt: Record<string, unknown> }): RunSnapshot {
  const steps: unknown[] = [{ kind: "model", content: "", toolCalls: [CALL] }];
  const ended = typeof moment === "object";
  if (ended) steps.push({ kind: "tool", callId: "w1", receipt: moment.receipt });
  const scope = { accountId: "acc", workspaceId: "desktop" };
  return {
    ...{ id: "run-1", chatId: "chat", scope, state: "running", revision: 3 },
    turns: [{ index: 0, steps }],
    pendingCalls: ended ? [] : [{ id: "w1", name: "project_write_file", status: "pending", ...(moment === "asking" ? { approval: "waiting" } : {}) }],
    activity: { state: moment === "asking" ? "waiting_permission" : "running" },
  };
}

function shown(snapshot: RunSnapshot) {
  const { content, agentRun } = projectSnapshot(snapshot);
  const items = activityItems(content) as ExecItem[];
  const row = rowOf(items[0], true);
  const entry = groupItems(items)[0];
  return {
    label: row.label,
    state: row.state,
    meta: row.meta,
    error: row.error,
    header: "group" in entry ? groupHeader(entry.group) : "",
    status: statusText(statusOfRun(agentRun, items, 0)),
  };
}

const written = { status: "succeeded", data: "Сохранено: /p/notes.md (8 байт).", change: { path: "/p/notes.md", kind: "create", diff: "", added: 4, removed: 0 } };

describe("a write awaiting approval", () => {
  test.each([
    ["asked, not yet approved", runAt("asking"), { label: "Ожидает вашего разрешения", state: "live", header: "Ожидает вашего разрешения", status: "Ожидает вашего разрешения" }],
    ["approved, writing", runAt("approved"), { label: "Записывает", state: "live", header: "Изменён 1 файл", status: "Записывает" }],
    ["written", runAt({ receipt: written }), { label: "Записал", state: "done", meta: ["+4"], header: "Изменён 1 файл" }],
    ["declined by the user", runAt({ receipt: { status: "failed", error: { code: "permission_denied" } } }), { label: "Отклонено", state: "failed", header: "Отклонено" }],
    [
      "refused before any approval",
      runAt({ receipt: { status: "failed", error: { code: "no_verified_version", message: NO_VERSION_TEXT } } }),
      { label: "Не удалось записать", state: "failed", error: NO_VERSION_TEXT, header: "Не удалось записать" },
    ],
    [
      "failed after the approval",
      runAt({ receipt: { status: "failed", error: { code: "file_changed", message: "Файл изменился после чтения." } } }),
      { label: "Не удалось записать", state: "failed", header: "Не удалось записать" },
    ],
  ] as const)("%s", (_name, snapshot, expected) => {
    expect(shown(snapshot)).toMatchObject(expected);
  });

  test("a row waiting for approval does not count among the changed files of its group", () => {
    const waiting: ExecItem = { id: "a", kind: "tool", command: "project_edit_file", status: "inProgress", approval: "waiting" };
    const read: ExecItem = { id: "b", kind: "tool", command: "project_read_file", status: "completed" };
    expect(groupHeader([read, waiting])).toBe("Прочитано 1 файл");
    expect(groupHeader([read, { ...waiting, approval: undefined }])).toBe("Прочитано 1 файл, изменён 1 файл");
  });
});

describe("line counts of a written file", () => {
  test.each([
    ["a new 4-line file", "", "1\n2\n3\n4\n", true, { kind: "create", added: 4, removed: 0 }],
    ["one line of three replaced", "a\nb\nc\n", "a\nB\nc\n", false, { kind: "modify", added: 1, removed: 1 }],
  ] as const)("%s: the receipt's change carries them", (_name, before, after, isNew, expected) => {
    const result = handlerResult({ text: "Сохранено", change: changePreview("notes.md", before, after, isNew), fullPath: "/p/notes.md" });
    expect(result.change).toMatchObject({ path: "/p/notes.md", ...expected });
  });
});

test.each(["Ожидает вашего разрешения", NO_VERSION_TEXT])("«%s» reads in English", (text) => {
  expect(hasCyrillic(translateText(text))).toBe(false);
});
