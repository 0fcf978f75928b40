// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ChatMessage } from "../messages";
import { compactionPrompt, joinSummaries, planCompaction, requestTokens, splitParts, summaryTokens } from "./compaction";

const say = (role: "user" | "assistant", n: number, size = 1_000): ChatMessage =>
  role === "user" ? { id: `user-${n}`, role, content: `вопрос ${n} ${"в".repeat(size)}`, timestamp: n } : { id: `asst-${n}`, role, content: `ответ ${n} ${"о".repeat(size)}`, timestamp: n };
const dialogue = (count: number, size = 1_000) => Array.from({ length: count }, (_, i) => say(i % 2 === 0 ? "user" : "assistant", i, size));

describe("what compaction summarises", () => {
  test("five messages are left alone, however long", () => {
    expect(planCompaction(dialogue(5, 50_000), 3_000)).toBeNull();
  });

  test("the newest messages within 35 % of the budget stay, and the cut never falls right after a user message", () => {
    // 2,000 characters are kept (35 % of 4,000 is less): the last message
    // fits, the one before does not.
    const plan = planCompaction(dialogue(8), 4_000)!;
    expect(plan.source.map((m) => m.id)).toEqual(["user-0", "asst-1", "user-2", "asst-3", "user-4", "asst-5"]);
    expect(plan.end).toBe(6);
    // A budget that keeps only the last assistant message would cut after
    // a user message: the cut moves before it.
    const uneven = [...dialogue(7), say("assistant", 7, 100)];
    const moved = planCompaction(uneven, 1_000)!;
    expect(moved.source.at(-1)!.role).toBe("assistant");
  });

  test("a previous summary is covered again and nothing before it is read", () => {
    const entry: ChatMessage = { id: "compact-1", role: "compaction", content: "СТАРАЯ СВОДКА", replacedCount: 4, focus: null, timestamp: 1 };
    const messages = [...dialogue(4), entry, ...dialogue(8).map((m) => ({ ...m, id: `${m.id}-b` }))];
    const plan = planCompaction(messages, 4_000)!;
    expect(plan.source[0]).toBe(entry);
    expect(compactionPrompt(plan.source, null)).toContain("[Краткое содержание ещё более ранней части разговора — его тоже нужно учесть]\nСТАРАЯ СВОДКА");
  });
});

describe("parts, prompt and summaries", () => {
  test("parts are whole groups from each user message, each as large as the window allows", () => {
    // A window of 2,000 tokens leaves room for about two 1,000-character
    // Cyrillic messages at the local rate, with the frame of the prompt.
    const limit = { window: 2_000, local: true, focus: null };
    const parts = splitParts(dialogue(6, 1_000), limit);
    expect(parts.map((p) => p.map((m) => m.id))).toEqual([
      ["user-0", "asst-1"],
      ["user-2", "asst-3"],
      ["user-4", "asst-5"],
    ]);
    expect(requestTokens([...parts[0], ...parts[1]], limit)).toBeGreaterThan(2_000 - summaryTokens(2_000));
    expect(splitParts(dialogue(6, 10), { ...limit, window: 10_000 })).toHaveLength(1);
    // A group too large for the window alone still makes one part.
    expect(splitParts(dialogue(4, 20_000), limit).map((p) => p.length)).toEqual([2, 2]);
  });

  test("the prompt frames the dialogue with its speakers, markup stripped, and the focus", () => {
    const part: ChatMessage[] = [
      { id: "user-1", role: "user", content: "показ", apiContent: "Контекст файлов:\n\nвопрос", timestamp: 1 },
      { id: "asst-2", role: "assistant", content: "<think>скрыто</think>Ответ.", timestamp: 2 },
    ];
    const prompt = compactionPrompt(part, " тесты ");
    expect(prompt.startsWith("Ниже приведена часть диалога. После неё — задание.\n\n=== НАЧАЛО ДИАЛОГА ===\n\nПользователь: Контекст файлов:\n\nвопрос\n\nАссистент: Ответ.\n\n=== КОНЕЦ ДИАЛОГА ===\n\n")).toBe(true);
    expect(prompt).not.toContain("скрыто");
    expect(prompt.endsWith("Особое внимание удели: тесты")).toBe(true);
    expect(compactionPrompt(part, null)).not.toContain("Особое внимание");
  });

  test.each([
    [512, 256],
    [32_000, 4_096],
    [8_000, 2_000],
  ])("a window of %i tokens gives summaries of at most %i", (window, tokens) => {
    expect(summaryTokens(window)).toBe(tokens);
  });

  test("several part summaries are headed by their number", () => {
    expect(joinSummaries([" один "])).toBe("один");
    expect(joinSummaries(["один", "два"])).toBe("— часть 1 из 2 —\nодин\n\n— часть 2 из 2 —\nдва");
  });
});
