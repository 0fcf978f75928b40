// @vitest-environment node
import { describe, expect, test } from "vitest";
import { chatMarkdown, exportFileName, lastAnswer, saveChatMarkdown } from "./markdown";

const MESSAGES = [
  { role: "user", content: "Сделай отчёт" },
  { role: "assistant", content: '<think>думаю</think>Смотрю.<zendrik-exec>{"id":"x"}</zendrik-exec>Отчёт готов.' },
  { role: "compaction", content: "сводка" },
  { role: "user", content: "   " },
  { role: "assistant", content: "<zendrik-usage>{}</zendrik-usage>" },
  { role: "assistant", content: "Ещё 😀" },
];

describe("chat as Markdown", () => {
  test("the exact text: title, labelled entries, rules between, final newline", () => {
    expect(chatMarkdown("Отчёт", MESSAGES)).toBe(
      "# Отчёт\n\n**Вы:**\n\nСделай отчёт\n\n---\n\n**Zendrik:**\n\nОтчёт готов.\n\n---\n\n**Zendrik:**\n\nЕщё 😀\n",
    );
    expect(chatMarkdown(" ", [])).toBe("# Новый чат\n\n\n");
    expect(lastAnswer(MESSAGES)).toBe("Ещё 😀");
  });

  test.each([
    ['a\\b/c:d*e?f"g<h>i|j', "a b c d e f g h i j.md"],
    ["  ///  ", "Чат.md"],
    ["", "Чат.md"],
    ["я".repeat(90), `${"я".repeat(80)}.md`],
    ["План. Версия 2", "План. Версия 2.md"],
  ])("file name of %j is %j", (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });

  test("saving sends the UTF-8 text as base64 and answers the notice", async () => {
    const calls: [string, Record<string, string>][] = [];
    const ok = await saveChatMarkdown("Отчёт", MESSAGES, async <T,>(command: string, args: object = {}) => {
      calls.push([command, args as Record<string, string>]);
      return "/home/u/Downloads/Отчёт.md" as T;
    });
    expect(calls[0][0]).toBe("draw_export_save");
    expect(calls[0][1].fileName).toBe("Отчёт.md");
    const bytes = Uint8Array.from(atob(calls[0][1].dataBase64), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe(chatMarkdown("Отчёт", MESSAGES));
    expect(ok).toEqual({ ok: true, title: "Чат сохранён", detail: "/home/u/Downloads/Отчёт.md" });
    const failed = await saveChatMarkdown("x", [], () => Promise.reject("Permission denied (os error 13)"));
    expect(failed).toEqual({ ok: false, title: "Не получилось сохранить чат", detail: "Permission denied (os error 13)" });
  });
});
