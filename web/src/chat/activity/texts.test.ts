// @vitest-environment node
import { expect, test } from "vitest";
import { translateText } from "../../frame/i18n/translate";
import { changesHeading, groupHeader, STATUS_TEXTS } from "./index";
import type { ExecItem } from "./types";

const tool = (id: string, command: string): ExecItem => ({ id, kind: "tool", command, status: "completed", args: {} });
const command = (id: string): ExecItem => ({ id, kind: "command", command: "npm test", status: "completed", exitCode: 0 });

// The texts the activity builds, in English, through its pairs and the
// counts and durations after them.
test.each([
  [changesHeading(1), "Changed 1 file"],
  [changesHeading(3), "Changed 3 files"],
  [changesHeading(5), "Changed 5 files"],
  [changesHeading(21), "Changed 21 files"],
  [groupHeader([command("a"), command("b"), tool("c", "project_read_file")]), "Ran 2 commands, read 1 file"],
  [groupHeader([tool("a", "project_read_file"), tool("b", "project_read_file"), tool("c", "project_read_file")]), "Read 3 files"],
  [groupHeader([tool("a", "project_write_file"), { id: "r", kind: "reasoning", text: "…", durationMs: 5_000 }]), "Changed 1 file, thought 5 s"],
  [groupHeader([tool("a", "project_read_file"), { id: "r", kind: "reasoning", text: "…" }]), "Read 1 file, thought"],
  ["Не удалось записать", "Could not write"],
  ["Не удалось найти в интернете", "Could not find on the web"],
  ["Код возврата: 2", "Exit code: 2"],
  ["Нашёл 1 совпадение", "Found 1 match"],
  ["Нашёл 12 совпадений", "Found 12 matches"],
  [STATUS_TEXTS.waitingPermission, "Waiting for your permission"],
  [STATUS_TEXTS.approval, "Waiting for your permission"],
])("%j → %j", (russian, english) => {
  expect(translateText(russian)).toBe(english);
});
