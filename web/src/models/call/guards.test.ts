// @vitest-environment node
import { describe, expect, test } from "vitest";
import { claimWarning, contradictions, CycleWatch, cutResult, IdenticalCalls, NUDGE_TEXT, STEP_LIMIT_NOTE, stopsToAsk } from "./guards";
import type { StepOutput } from "./read";
import { OLLAMA_GAVE_UP, OLLAMA_RETRY_NOTE, runDirectReply, type DirectReply } from "./rounds";

const reply = (text: string, calls: [string, string][] = []): StepOutput => ({
  text,
  reasoning: "",
  toolCalls: calls.map(([name, args], i) => ({ id: `c${i}`, name, arguments: args })),
  finishReason: calls.length > 0 ? "tool_calls" : "stop",
});

const tools = ["read_file", "write_file", "click"].map((name) => ({ type: "function" as const, function: { name } }));

function direct(steps: (StepOutput | Error)[], extra: Partial<DirectReply> = {}, results: Record<string, { ok: boolean; text: string }> = {}) {
  const seen: { messages: any[]; tools: number; temperature?: number }[] = [];
  const executed: string[] = [];
  const run = runDirectReply({
    messages: [{ role: "user", content: "do it" }],
    tools,
    step: async (messages, offered, options) => {
      seen.push({ messages: [...messages], tools: offered.length, temperature: options.temperature });
      const next = steps.shift() ?? reply("done");
      if (next instanceof Error) throw next;
      return next;
    },
    execute: async (call) => {
      executed.push(`${call.name} ${call.arguments}`);
      return results[call.name] ?? { ok: true, text: `${call.name} ok` };
    },
    changes: (name) => name !== "read_file",
    selfCheck: false,
    ollama: false,
    ...extra,
  });
  return { run, seen, executed };
}

describe("identical calls", () => {
  test("two failures refuse the next identical call; successes run three times", () => {
    const calls = new IdenticalCalls();
    for (let i = 0; i < 2; i += 1) {
      expect(calls.check("write_file", '{"p":1}')).toBeNull();
      calls.record("write_file", '{"p":1}', false);
    }
    expect(calls.check("write_file", '{ "p": 1 }')).toMatch(/^ERROR: \[Zendrik\] Не выполнено: write_file с этими аргументами уже дважды завершился ошибкой/);
    for (let i = 0; i < 3; i += 1) {
      expect(calls.check("read_file", '{"a":1,"b":2}')).toBeNull();
      calls.record("read_file", '{"a":1,"b":2}', true);
    }
    expect(calls.check("read_file", '{"b":2,"a":1}')).toContain("read_file с этими аргументами уже сделан 3 раза, результат выше и он не изменится.");
    expect(calls.refusals).toBe(2);
  });

  test("after two refusals the next round has no tools and the step-limit note", async () => {
    const call = reply("", [["write_file", '{"p":1}']]);
    const { run, seen } = direct([call, call, call, call, reply("итог")], {}, { write_file: { ok: false, text: "ERROR: no" } });
    expect((await run).text).toBe("итог");
    expect(seen.map((s) => s.tools)).toEqual([3, 3, 3, 3, 0]);
    expect(seen[4].messages.some((m) => m.content === STEP_LIMIT_NOTE)).toBe(true);
  });
});

describe("cycles", () => {
  test.each([
    ["one step four times", ["a", "a", "a", "a"], "a"],
    ["two steps four times", ["a", "b", "a", "b", "a", "b", "a", "b"], "a → b"],
    ["six steps four times", Array.from({ length: 24 }, (_, i) => "abcdef"[i % 6]), "a → b → c → d → e → f"],
  ])("%s", (_name, sequence, steps) => {
    const watch = new CycleWatch();
    const notes = sequence.map((name) => watch.add(name, "{}"));
    expect(notes.slice(0, -1).every((n) => n === null)).toBe(true);
    expect(notes[notes.length - 1]).toMatch(new RegExp(`^\\[Zendrik\\] Ты уже четвёртый раз подряд повторяешь одни и те же шаги: ${steps}\\.`));
  });

  test("free text arguments do not make steps different; other arguments do", () => {
    const watch = new CycleWatch();
    const same = ["x", "y", "z", "w"].map((t) => watch.add("type", JSON.stringify({ selector: "#a", text: t })));
    expect(same[3]).not.toBeNull();
    const other = new CycleWatch();
    expect(["#a", "#b", "#c", "#d"].map((s) => other.add("type", JSON.stringify({ selector: s })))).toEqual([null, null, null, null]);
  });
});

describe("replies that stop to ask", () => {
  test.each([
    ["Я нашёл ошибку. Хотите, чтобы я исправил её?", true],
    ["Могу это сделать прямо сейчас.", true],
    ["Продолжить?", true],
    ["Если вы подтвердите, внесу правку.", true],
    ["Ответ [да/нет]", true],
    ["<think>план", true],
    ["Вызову:\nwrite_file({\"p\":1})", true],
    ["Готово: файл записан в src/a.ts.", false],
    ["Я открыл файл и добавил строку.", false],
  ])("%s", (text, asks) => {
    expect(stopsToAsk(text, ["write_file"])).toBe(asks);
  });

  test("is answered once with the nudge, then accepted", async () => {
    const { run, seen } = direct([reply("Хотите, чтобы я продолжил?"), reply("Хотите, чтобы я продолжил?")]);
    const result = await run;
    expect(result.text).toBe("Хотите, чтобы я продолжил?");
    expect(seen[1].messages.at(-1)).toEqual({ role: "user", content: NUDGE_TEXT });
    expect(seen).toHaveLength(2);
  });
});

describe("self-check and success claims", () => {
  test("after a changing tool the first final answer gets the self-check once", async () => {
    const { run, seen } = direct(
      [reply("", [["write_file", '{"p":1}']]), reply("Сделал."), reply("Сделал, проверено по ответу.")],
      { selfCheck: true },
      { write_file: { ok: true, text: "Записано\nИзменилось: строка 3\nконец" } },
    );
    expect((await run).text).toBe("Сделал, проверено по ответу.");
    const check = String(seen[2].messages.at(-1).content);
    expect(check.startsWith("Что показал последний шаг — сверь с этим каждое своё утверждение:\nИзменилось: строка 3\nконец")).toBe(true);
    expect(check).toContain("Последний ответ инструмента целиком:\nЗаписано");
  });

  test.each([
    ["a reload that lost something", [{ name: "show_page", text: "После перезагрузки\nкнопка пропало", ok: true }], ["после перезагрузки страница изменилась"]],
    ["a click that changed nothing", [{ name: "click", text: "Нажато\nИзменилось: ничего", ok: true }], ["последний клик или ввод ничего не изменил"]],
    ["a last step that failed", [{ name: "write_file", text: "ERROR", ok: false }], ["последний шаг завершился ошибкой"]],
    ["answers that agree", [{ name: "write_file", text: "ok", ok: true }], []],
  ])("a claim of success against %s", (_name, answers, reasons) => {
    expect(contradictions("Готово, всё сделано.", answers)).toEqual(reasons);
  });

  test("no claim, no warning; the warning's form", () => {
    expect(contradictions("Не получилось.", [{ name: "x", text: "", ok: false }])).toEqual([]);
    expect(claimWarning(["a", "b"])).toBe("> ⚠️ **Zendrik:** проверка в этом ответе этого не подтверждает — a; b. Проверьте результат сами.");
  });
});

describe("rounds", () => {
  test("results over 20,000 characters are cut with a note", () => {
    expect(cutResult("x".repeat(20_000))).toHaveLength(20_000);
    expect(cutResult("x".repeat(20_001))).toBe(`${"x".repeat(20_000)}\n…(результат обрезан: показаны первые 20000 символов)`);
  });

  test("24 rounds, the last without tools; no answer fails with budget_exhausted", async () => {
    const steps = Array.from({ length: 30 }, (_, i) => reply("", [["read_file", JSON.stringify({ n: i })]]));
    const { run, seen } = direct(steps);
    await expect(run).rejects.toMatchObject({ code: "budget_exhausted", message: "Лимит шагов исчерпан до завершения ответа." });
    expect(seen).toHaveLength(24);
    expect(seen[23].tools).toBe(0);
    expect(seen[22].tools).toBe(3);
  });

  test("Ollama's broken tool call is retried twice with a note and a lower temperature, then given up", async () => {
    const broken = () => new Error("Ollama: 500 error parsing tool call: unexpected end of JSON input");
    const recovered = direct([broken(), reply("ok")], { ollama: true, temperature: 0.7 });
    expect((await recovered.run).text).toBe("ok");
    expect(recovered.seen.map((s) => s.temperature)).toEqual([0.7, 0.2]);
    expect(recovered.seen[1].messages.at(-1)).toEqual({ role: "system", content: OLLAMA_RETRY_NOTE });
    const failing = direct([broken(), broken(), broken()], { ollama: true });
    await expect(failing.run).rejects.toThrow(OLLAMA_GAVE_UP);
    expect(failing.seen).toHaveLength(3);
  });
});
