// @vitest-environment node
import { describe, expect, test } from "vitest";
import { PageError, previewMarker, previewOutput, resultPage, stepPreviewSize } from "./preview";
import { turnMessages } from "./step-input/journal";

describe("preview size", () => {
  test.each([
    [undefined, 614],
    [0, 614],
    [2_048, 512],
    [8_192, 1_228],
    [32_768, 4_915],
    [200_000, 16_384],
  ])("window %s gives %i characters", (window, size) => {
    expect(stepPreviewSize(window)).toBe(size);
  });
});

describe("tool output previews", () => {
  test("a 20,000-character output in an 8,192-token window keeps 1,228 characters and the marker", () => {
    const output = "x".repeat(20_000);
    const preview = previewOutput(output, "op-7", stepPreviewSize(8_192));
    expect(preview.text).toBe(`${"x".repeat(1_228)}\n[Предпросмотр, не полный результат: 20000 chars; zendrik_read_result: operationId="op-7", offset=1228; no replay.]`);
    expect(preview.reference).toEqual({ version: 1, operationId: "op-7", characters: 20_000 });
  });

  test("a model step in an 8,192-token window sees a 20,000-character result as 1,228 characters and the marker", () => {
    const turn = {
      index: 0,
      steps: [
        { kind: "model" as const, content: "", toolCalls: [{ id: "op-9", name: "project_read_file", arguments: "{}" }] },
        { kind: "tool" as const, callId: "op-9", receipt: { status: "succeeded" as const, data: "ж".repeat(20_000) } },
      ],
    };
    const previews = { count: 0 };
    const messages = turnMessages(turn, [], { compactionMark: 0, previewSize: stepPreviewSize(8_192), keepsReasoning: false, argumentObjects: false, previews });
    expect(messages[1].content).toBe(`${"ж".repeat(1_228)}\n${previewMarker(20_000, "op-9", 1_228)}`);
    expect(previews.count).toBe(1);
  });

  test("short outputs and journal tool outputs pass whole", () => {
    expect(previewOutput("короткий", "op", 512)).toEqual({ text: "короткий" });
    const page = "y".repeat(5_000);
    expect(previewOutput(page, "op", 512, "zendrik_read_history")).toEqual({ text: page });
  });

  test("a preview never splits a surrogate pair, and its marker names what it kept", () => {
    const output = "a".repeat(511) + "😀".repeat(400);
    const preview = previewOutput(output, 'op"1', 512);
    expect(preview.text.startsWith(`${"a".repeat(511)}\n`)).toBe(true);
    expect(preview.text).toContain(previewMarker(output.length, 'op"1', 511));
    expect(preview.text).toContain('operationId="op\\"1"');
  });
});

describe("result pages", () => {
  const text = "ab😀cd";
  test.each([
    ["the whole text", 0, 100, { text, nextOffset: null, complete: true }],
    ["a first page", 0, 2, { text: "ab", nextOffset: 2, complete: false }],
    ["an end inside a pair moves back", 0, 3, { text: "ab", nextOffset: 2, complete: false }],
    ["a page that would be empty takes the pair", 2, 1, { text: "😀", nextOffset: 4, complete: false }],
    ["the last page", 4, 10, { text: "cd", nextOffset: null, complete: false }],
    ["offset at the end", 6, 1, { text: "", nextOffset: null, complete: false }],
    ["a page that starts inside a pair keeps its length", 3, 2, { text: "\ude00c", nextOffset: 5, complete: false }],
  ])("%s", (_name, offset, length, page) => {
    expect(resultPage(text, offset, length)).toEqual({ offset, totalCharacters: 6, ...page });
  });

  test.each([
    [-1, 10],
    [0, 0],
    [0, 16_385],
    [1.5, 10],
    [7, 1],
    [Number.NaN, 1],
    [0, Number.POSITIVE_INFINITY],
  ])("offset %d with length %d is refused", (offset, length) => {
    expect(() => resultPage(text, offset, length)).toThrow(PageError);
    try {
      resultPage(text, offset, length);
    } catch (error) {
      expect((error as PageError).code).toBe("invalid_history_page");
      expect((error as PageError).message).toBe("Некорректная страница сохранённого результата.");
    }
  });
});
