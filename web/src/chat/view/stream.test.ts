// @vitest-environment node
import { describe, expect, test } from "vitest";
import { AssistantMarkupWriter, phaseItem } from "../markup/write";
import { OUTPUT_TAIL, parseStreaming, type RenderItem, StreamRenderer, StreamRenderers } from "./stream";

// A reply as the writer streams it: reasoning, text that spells out our own
// tags, a command with output deltas, a phase, a task list twice, a voided
// attempt, usage, and an item whose output outgrows the kept tail.
function fixture(): { content: string; deltas: string[] } {
  const w = new AssistantMarkupWriter();
  const deltas: string[] = [];
  const put = (out: string) => out !== "" && deltas.push(out);
  put(w.reasoningDelta("Сначала посмотрю "));
  put(w.reasoningDelta("файлы."));
  put(w.textDelta("Модель пишет <thi"));
  put(w.textDelta("nk> и </think> как текст. "));
  put(w.item({ id: "c1", kind: "command", command: "ls", status: "inProgress" }));
  put(w.item({ id: "c1", outputDelta: "a.txt\n" }));
  put(w.item({ id: "c1", outputDelta: "b.txt\n" }));
  put(w.item({ id: "c1", status: "completed", exitCode: 0 }));
  put(w.item({ command: "unnamed", status: "completed" }));
  put(w.item({ ...phaseItem("p1", "contract", "completed", "Режим: выполнение\nТребований: 2") }));
  put(w.item({ id: "p1", outputDelta: "x".repeat(OUTPUT_TAIL - 10) }));
  put(w.item({ id: "p1", outputDelta: "0123456789ABCDEF" }));
  put(`<zendrik-progress>{"tasks":[{"id":"t1","title":"Прочитать","status":"in_progress"}]}</zendrik-progress>`);
  put(w.beginAttempt());
  put(w.textDelta("Неудачная попытка"));
  put(w.resetAttempt());
  put(w.textDelta("Готово: 😀 два файла."));
  put(`<zendrik-progress>{"tasks":[{"id":"t1","title":"Прочитать","status":"done"}]}</zendrik-progress>`);
  put(w.usage({ outputTokens: 12, calls: 2 }));
  put(w.end());
  return { content: deltas.join(""), deltas };
}

describe("streaming renderer", () => {
  const { content, deltas } = fixture();
  const whole = parseStreaming(content);

  test("a whole reply reads as its items, with output merged by id and the voided attempt gone", () => {
    const kinds = whole.map((item) => item.kind);
    expect(kinds).toEqual(["reasoning", "text", "exec", "exec", "exec", "progress", "text", "usage"]);
    expect(whole[0]).toEqual({ kind: "reasoning", text: "Сначала посмотрю файлы.", closed: true });
    const command = (whole[2] as { item: Record<string, unknown> }).item;
    expect(command).toMatchObject({ id: "c1", kind: "command", command: "ls", status: "completed", exitCode: 0, output: "a.txt\nb.txt\n" });
    expect((whole[3] as { item: Record<string, unknown> }).item).toEqual({ id: "item-5", kind: "tool", command: "unnamed", status: "completed" });
    expect(command.outputTruncated).toBeUndefined();
    const phase = (whole[4] as { item: Record<string, unknown> }).item;
    expect(phase).toMatchObject({ kind: "phase", phase: "contract", outputTruncated: true });
    expect(phase.output).toHaveLength(OUTPUT_TAIL);
    expect(String(phase.output).endsWith("0123456789ABCDEF")).toBe(true);
    expect(whole[5]).toEqual({ kind: "progress", tasks: [{ id: "t1", title: "Прочитать", status: "done" }] });
    expect(whole[6]).toEqual({ kind: "text", text: "Готово: 😀 два файла." });
  });

  test("a literal tag from the model stays text, never reasoning", () => {
    const text = whole[1] as { kind: "text"; text: string };
    expect(text.text).toBe("Модель пишет &lt;think&gt; и &lt;/think&gt; как текст. ");
    expect(whole.filter((item) => item.kind === "reasoning")).toHaveLength(1);
  });

  test("cut at every point, a reply kept between deltas reads as a fresh parse of what arrived", () => {
    for (let cut = 0; cut <= content.length; cut += 1) {
      const renderer = new StreamRenderer();
      const partial = renderer.update(content.slice(0, cut));
      expect(partial, `prefix ${cut}`).toEqual(parseStreaming(content.slice(0, cut)));
      expect(renderer.update(content), `after prefix ${cut}`).toEqual(whole);
    }
  });

  test("fed delta by delta and then character by character, the renderer ends at the whole parse", () => {
    const byDelta = new StreamRenderer();
    let sofar = "";
    for (const delta of deltas) byDelta.update((sofar += delta));
    expect(byDelta.update(content)).toEqual(whole);

    const byChar = new StreamRenderer();
    let last: RenderItem[] = [];
    for (let end = 1; end <= content.length; end += 1) last = byChar.update(content.slice(0, end));
    expect(last).toEqual(whole);
  });

  test("an open tag shows only reasoning while it streams", () => {
    expect(parseStreaming("Текст<think>думаю")).toEqual([
      { kind: "text", text: "Текст" },
      { kind: "reasoning", text: "думаю", closed: false },
    ]);
    expect(parseStreaming('До<zendrik-exec>{"id":"a"')).toEqual([{ kind: "text", text: "До" }]);
  });

  test("a content that replaces the one before is read from the start", () => {
    const renderer = new StreamRenderer();
    renderer.update(`Старый<think>a</think>текст`);
    expect(renderer.update("Новый текст")).toEqual([{ kind: "text", text: "Новый текст" }]);
  });

  test("settled items keep their identity while later deltas arrive", () => {
    const renderer = new StreamRenderer();
    const first = renderer.update(`<think>a</think>Ответ`);
    const second = renderer.update(`<think>a</think>Ответ дальше`);
    expect(second[0]).toBe(first[0]);
  });

  test("each message keeps its own state", () => {
    const renderers = new StreamRenderers();
    renderers.items("a", "<think>x</think>");
    expect(renderers.items("b", "текст")).toEqual([{ kind: "text", text: "текст" }]);
    expect(renderers.items("a", "<think>x</think>ещё")).toEqual([
      { kind: "reasoning", text: "x", closed: true },
      { kind: "text", text: "ещё" },
    ]);
  });

  test.each([
    ["not JSON", "<zendrik-exec>{oops</zendrik-exec>", []],
    ["an array", "<zendrik-exec>[1]</zendrik-exec>", []],
    ["a reset larger than the text", "ab<zendrik-reset>99</zendrik-reset>c", [{ kind: "text", text: "c" }]],
    ["a reset that is not a count", "ab<zendrik-reset>x</zendrik-reset>", [{ kind: "text", text: "ab" }]],
  ])("a broken record shows nothing of itself: %s", (_name, input, expected) => {
    expect(parseStreaming(input)).toEqual(expected);
  });
});
