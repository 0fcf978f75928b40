import { expect, it } from "vitest";
import { AssistantMarkupWriter } from "../chat/markup/write";
import { execsOf, readReply, type ReplyReading } from "./ChatTikku";

it("a reply's executions join the records of each item: the end's status, the output parts, the first record's input", () => {
  const writer = new AssistantMarkupWriter();
  const content =
    writer.textDelta("Смотрю. ") +
    writer.item({ id: "c1", kind: "command", command: "npm test", status: "inProgress", args: { cwd: "/p" } }) +
    writer.item({ id: "r1", kind: "reasoning", status: "completed", text: "думаю" }) +
    writer.item({ id: "c1", outputDelta: "1 failing\n" }) +
    writer.item({ id: "c1", outputDelta: "done\n" }) +
    writer.item({ id: "c1", kind: "command", status: "failed" }) +
    writer.item({ id: "t1", kind: "tool", command: "project_read_file", status: "inProgress", target: "a.ts" });
  expect(execsOf(content)).toEqual([
    { kind: "command", id: "c1", status: "failed", command: "npm test", target: undefined, output: "1 failing\ndone\n", cwd: "/p", input: { cwd: "/p" } },
    { kind: "tool", id: "t1", status: "inProgress", command: "project_read_file", target: "a.ts", output: undefined, cwd: undefined, input: undefined },
  ]);
});

it.each([1, 7, 40, 97])("a growing reply read in parts of %i characters gives what reading it whole gives", (part) => {
  const writer = new AssistantMarkupWriter();
  const content = [
    writer.reasoningDelta("план"),
    writer.item({ id: "a", kind: "tool", command: "project_write_file", status: "inProgress", args: { path: "x.ts" } }),
    writer.textDelta("Пишу файл. "),
    writer.item({ id: "a", outputDelta: "ok" }),
    writer.item({ id: "b", kind: "command", command: "npm test", status: "inProgress" }),
    writer.item({ id: "a", kind: "tool", status: "completed" }),
    writer.textDelta("Готово."),
    writer.item({ id: "b", kind: "command", status: "failed", output: "1 failing" }),
  ].join("");
  let reading: ReplyReading | null = null;
  for (let end = part; end < content.length + part; end += part) reading = readReply(reading, content.slice(0, end), true);
  expect(reading!.execs).toEqual(execsOf(content));
  expect(reading!.bodyStarted).toBe(true);
  // A reply that changed otherwise is read again whole.
  expect(readReply(reading, "Другой ответ", true).execs).toEqual([]);
});
