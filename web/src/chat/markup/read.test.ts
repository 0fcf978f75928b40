// @vitest-environment node
import { describe, expect, test } from "vitest";
import { activityItems, answerText, type MarkupSegment, splitMarkup } from "./read";

const TAG: Record<string, string> = {
  think: "think",
  exec: "zendrik-exec",
  progress: "zendrik-progress",
  usage: "zendrik-usage",
  reset: "zendrik-reset",
};

function rebuild(segments: MarkupSegment[]): string {
  return segments
    .map((p) => (p.kind === "text" ? p.body : `<${TAG[p.kind]}>${p.body}${p.closed ? `</${TAG[p.kind]}>` : ""}`))
    .join("");
}

const FIXTURE =
  "<think>план</think>Смотрю файлы.<zendrik-exec>" +
  JSON.stringify({ id: "c1", kind: "command", status: "completed" }) +
  '</zendrik-exec><zendrik-progress>{"tasks":[]}</zendrik-progress>Черновик<zendrik-reset>8</zendrik-reset>' +
  'Готово: 2 файла.<zendrik-usage>{"totalTokens":5}</zendrik-usage>';

describe("markup reader", () => {
  test("every prefix of a streamed message splits without losing a character", () => {
    for (let cut = 0; cut <= FIXTURE.length; cut += 1) {
      const prefix = FIXTURE.slice(0, cut);
      const segments = splitMarkup(prefix);
      expect(rebuild(segments), `cut at ${cut}`).toBe(prefix);
      expect(segments.slice(0, -1).every((p) => p.closed), `cut at ${cut}`).toBe(true);
    }
  });

  test("the whole fixture gives each kind in order", () => {
    expect(splitMarkup(FIXTURE).map((p) => p.kind)).toEqual([
      "think", "text", "exec", "progress", "text", "reset", "text", "usage",
    ]);
    expect(activityItems(FIXTURE)).toEqual([{ id: "c1", kind: "command", status: "completed" }]);
  });

  test.each([
    ["plain", "Ответ", "Ответ"],
    ["reasoning and usage are not answer text", "<think>x</think> Ответ <zendrik-usage>{}</zendrik-usage>", "Ответ"],
    ["final-answer parts come after the last activity", FIXTURE, "Готово: 2 файла."],
    ["only text before activity: every part", 'До.<zendrik-exec>{"id":1}</zendrik-exec>', "До."],
    ["a reset voids streamed characters", "Первый<zendrik-reset>6</zendrik-reset>Второй", "Второй"],
    ["a reset spans parts", "ab<think>t</think>cd<zendrik-reset>3</zendrik-reset>", "a"],
    ["an escaped tag stays text", "&lt;think&gt; не тег", "&lt;think&gt; не тег"],
    ["an open reasoning tag hides the rest", "Ответ<think>ещё думаю", "Ответ"],
    ["broken exec JSON is skipped", "<zendrik-exec>{</zendrik-exec>Итог", "Итог"],
  ])("%s", (_name, content, answer) => {
    expect(answerText(content)).toBe(answer);
  });
});
