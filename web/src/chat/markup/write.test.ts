// @vitest-environment node
import { describe, expect, test } from "vitest";
import { activityItems, answerText, splitMarkup } from "./read";
import {
  activityArgs,
  activityTarget,
  AssistantMarkupWriter,
  escapeModelText,
  execMarkup,
  markupJson,
  ModelTextEscaper,
  phaseItem,
  resetMarkup,
  usageMarkup,
} from "./write";

const HOSTILE_TEXT =
  "Ответ <think>не рассуждение</think> и </zendrik-exec><zendrik-reset>99</zendrik-reset> " +
  "<zendrik-plan>x</zendrik-plan> <zendrik-progress> <zendrik-usage> <b>жирный</b> a<b <thin <";

function streamed(text: string, cuts: number[]): string {
  const escaper = new ModelTextEscaper();
  let out = "";
  let at = 0;
  for (const cut of [...cuts, text.length]) {
    out += escaper.push(text.slice(at, cut));
    at = cut;
  }
  return out + escaper.flush();
}

describe("markup JSON", () => {
  test("angle brackets, ampersands and line separators become \\u escapes and parse back", () => {
    const item = { id: "c1", output: "</zendrik-exec><think>a & b\u2028c\u2029" };
    const json = markupJson(item);
    expect(json).not.toMatch(/[<>&\u2028\u2029]/);
    expect(json).toContain("\\u003c/zendrik-exec\\u003e");
    expect(JSON.parse(json)).toEqual(item);
  });

  test("items, usage and a reset read back through the reader", () => {
    const item = { id: "t1", kind: "tool", status: "completed", output: "</zendrik-exec>Итог" };
    const content = "До." + execMarkup(item) + "Итог" + usageMarkup({ totalTokens: 7 }) + "X" + resetMarkup(1);
    expect(activityItems(content)).toEqual([item]);
    expect(splitMarkup(content).map((s) => s.kind)).toEqual(["text", "exec", "text", "usage", "text", "reset"]);
    expect(JSON.parse(splitMarkup(content)[3].body)).toEqual({ totalTokens: 7 });
    expect(answerText(content)).toBe("Итог");
  });
});

describe("model text escaper", () => {
  test("guarded tags in model text become text, other angle brackets stay", () => {
    const escaped = escapeModelText(HOSTILE_TEXT);
    expect(splitMarkup(escaped)).toEqual([{ kind: "text", body: escaped, closed: true }]);
    expect(escaped).toContain("&lt;think&gt;не рассуждение&lt;/think&gt;");
    expect(escaped).toContain("&lt;zendrik-plan&gt;x&lt;/zendrik-plan&gt;");
    expect(escaped).toContain("<b>жирный</b> a<b <thin <");
  });

  test("a split at every position gives the same output as the whole text", () => {
    const whole = escapeModelText(HOSTILE_TEXT);
    for (let cut = 0; cut <= HOSTILE_TEXT.length; cut += 1) {
      expect(streamed(HOSTILE_TEXT, [cut]), `cut at ${cut}`).toBe(whole);
    }
  });

  test("a tag fed one character at a time is held back until it is decided", () => {
    const escaper = new ModelTextEscaper();
    const pieces = Array.from("ab<zendrik-exec>c").map((ch) => escaper.push(ch));
    expect(pieces.slice(0, 3)).toEqual(["a", "b", ""]);
    expect(pieces.join("") + escaper.flush()).toBe("ab&lt;zendrik-exec&gt;c");
    expect(escaper.push("<thi")).toBe("");
    expect(escaper.push("s is not")).toBe("<this is not");
  });

  test("a held tail at the end of the stream is released as text", () => {
    const escaper = new ModelTextEscaper();
    expect(escaper.push("конец <zendrik-")).toBe("конец ");
    expect(escaper.flush()).toBe("<zendrik-");
    expect(escaper.flush()).toBe("");
  });
});

describe("assistant markup writer", () => {
  // One streamed reply: reasoning, text, a tool item, more text and usage,
  // with every model chunk cut at position `cut`.
  function reply(cut: number): string {
    const writer = new AssistantMarkupWriter();
    const reasoning = "думаю </think> дальше";
    const text = "Смотрю <zendrik-exec> файл.";
    let out = writer.beginAttempt();
    out += writer.reasoningDelta(reasoning.slice(0, cut)) + writer.reasoningDelta(reasoning.slice(cut));
    out += writer.textDelta(text.slice(0, cut)) + writer.textDelta(text.slice(cut));
    out += writer.item({ id: "t1", kind: "tool", status: "completed" });
    out += writer.textDelta("Готово <thi") + writer.usage({ totalTokens: 3 }) + writer.end();
    return out;
  }

  test("every chunk split reads back as the same segments", () => {
    const expected = splitMarkup(reply(0));
    expect(expected.map((s) => s.kind)).toEqual(["think", "text", "exec", "text", "usage"]);
    expect(expected[0].body).toBe("думаю &lt;/think&gt; дальше");
    expect(expected[3].body).toBe("Готово <thi");
    for (let cut = 1; cut <= 27; cut += 1) expect(splitMarkup(reply(cut)), `cut at ${cut}`).toEqual(expected);
  });

  test("a retried attempt voids exactly the escaped text it showed", () => {
    const writer = new AssistantMarkupWriter();
    let out = writer.textDelta("Первый ответ ") + writer.item({ id: "a", kind: "tool" });
    out += writer.beginAttempt() + writer.textDelta("сорвался <think> 😀") + writer.textDelta("<zendrik");
    out += writer.resetAttempt() + writer.beginAttempt() + writer.textDelta("Второй");
    out += writer.end();
    expect(answerText(out)).toBe("Второй");
    expect(out).toContain(resetMarkup(Array.from("сорвался &lt;think&gt; 😀<zendrik").length));
    expect(new AssistantMarkupWriter().resetAttempt()).toBe("");
  });
});

describe("activity item fields", () => {
  test.each([
    ["first usable key in order", { query: "q", path: "src/a.ts" }, "src/a.ts"],
    ["blank values are skipped", { path: "  ", url: "https://x.ru" }, "https://x.ru"],
    ["non-strings are skipped", { path: 5, id: "op-1" }, "op-1"],
    ["cut to 200", { command: "x".repeat(300) }, "x".repeat(200)],
    ["nothing usable", { content: "text" }, undefined],
  ])("target: %s", (_name, args, target) => {
    expect(activityTarget(args)).toBe(target);
  });

  test("long argument values are shortened with their length and the whole stays within 600", () => {
    const shown = activityArgs({ path: "a.ts", content: "я".repeat(500), more: "b".repeat(300), tail: "c".repeat(300), extra: "d".repeat(300), last: 1 });
    expect(shown.path).toBe("a.ts");
    expect(shown.content).toBe(`${"я".repeat(160)}… (500 chars)`);
    expect(JSON.stringify(shown).length).toBeLessThanOrEqual(600);
    expect(Object.keys(shown)).toEqual(["path", "content", "more", "tail"]);
  });

  test("a phase summary keeps 16 lines of 240 characters", () => {
    const summary = Array.from({ length: 20 }, (_, i) => `${i}`.padEnd(300, "x")).join("\n");
    const item = phaseItem("phase-1", "contract", "completed", summary);
    const lines = item.summary.split("\n");
    expect(lines).toHaveLength(16);
    expect(lines.every((line) => line.length === 240)).toBe(true);
    expect(item).toMatchObject({ kind: "phase", command: "zendrik_phase", phase: "contract", status: "completed" });
  });
});
