// @vitest-environment node
import { describe, expect, it } from "vitest";
import { internetWording, wordingText } from "./internet";

type Row = [string, string];

function flags(text: string): string {
  const w = internetWording(text);
  return [w.prohibited && "prohibited", w.search && "search", w.fetch && "fetch", w.deepResearch && "deep"].filter(Boolean).join(" ") || "none";
}

describe("a task that forbids the internet", () => {
  it.each<Row>([
    ["Work offline only, please.", "prohibited"],
    ["This machine has no network, so rely on what you know.", "prohibited"],
    ["Do not use the internet for this answer.", "prohibited"],
    ["Don’t search the web, just summarise the attached notes.", "prohibited"],
    ["Never access anything online while fixing this.", "prohibited"],
    ["Do not browse; the answer is in the repository.", "prohibited"],
    ["Answer without web search: what is a monad?", "prohibited"],
    ["Explain it without internet access, https://example.com is only an example.", "prohibited"],
    ["Только офлайн: объясни, как работает TCP.", "prohibited"],
    ["Не ищи ничего в интернете, ответь по памяти.", "prohibited"],
    ["Не используйте веб-поиск для этой задачи.", "prohibited"],
    ["Не ходи в сеть, найди ответ в документации проекта.", "prohibited"],
    ["Ответь без интернета: сколько будет 2+2?", "prohibited"],
    ["НЕ ИЩИ В ИНТЕРНЕТЕ!", "prohibited"],
    ["Сделай обзор без доступа к интернету.", "prohibited"],
    ["Собери отчёт без веб-поиска, но с актуальными ценами.", "prohibited"],
  ])("%s", (text, expected) => {
    expect(flags(text)).toBe(expected);
  });
});

describe("near-misses that do not forbid it", () => {
  it.each<Row>([
    // inside a fence or a quote
    ["Fix the failing test.\n```\n# do not use the internet in CI\n```\n", "none"],
    ["Translate this reply:\n> Не ищи в интернете, я всё пришлю.\nThanks.", "none"],
    ["~~~text\nwork offline only\n~~~\nSummarise the news about Rust.", "search fetch"],
    // the negation and the web word are in different sentences
    ["Do not use jQuery. Check the docs online instead.", "search fetch"],
    // the web word is too far from the negation
    ["Do not use any of the helper functions from the old utilities module, and the internet is fine.", "none"],
    ["Не используй старый модуль.", "none"],
    ["The website is offline. Why?", "none"],
  ])("%s", (text, expected) => {
    expect(flags(text)).toBe(expected);
  });
});

describe("a task that wants search or pages", () => {
  it.each<Row>([
    ["Search the web for the best Rust HTTP clients.", "search fetch"],
    ["Please check online whether the bridge is open.", "search fetch"],
    ["Look up the population of Kazan.", "search fetch"],
    ["Google the error message and tell me the fix.", "search fetch"],
    ["Find sources for the claim that coffee helps memory.", "search fetch"],
    ["What is the latest version of Node.js?", "search fetch"],
    ["What are the prices today for flights to Sochi?", "search fetch"],
    ["Summarise today's news.", "search fetch"],
    ["What's the weather in Moscow?", "search fetch"],
    ["Найди в интернете отзывы о ноутбуке.", "search fetch"],
    ["Поищите онлайн расписание электричек.", "search fetch"],
    ["Погугли, что значит эта ошибка.", "search fetch"],
    ["Приведи первоисточник этой цитаты.", "search fetch"],
    ["Какая актуальная версия PostgreSQL?", "search fetch"],
    ["Какой сейчас курс доллара?", "search fetch"],
    ["Какая погода в Казани?", "search fetch"],
    ["Перескажи новости дня.", "search fetch"],
    ["Прочитай https://example.com/post и перескажи.", "fetch"],
    // ordinary coding tasks
    ["Refactor the parser and check that the tests pass.", "none"],
    ["Найди ошибку в функции parse.", "none"],
    ["Update the current user's name in the profile form.", "none"],
    ["", "none"],
  ])("%s", (text, expected) => {
    expect(flags(text)).toBe(expected);
  });
});

describe("a task that wants deep research", () => {
  it.each<Row>([
    ["Do deep research on small modular reactors.", "deep"],
    ["Use web_research to compare vector databases.", "deep"],
    ["Проведи глубокое исследование рынка самокатов.", "deep"],
    ["Изучи подробно историю Казани.", "deep"],
    ["Research the topic in depth: battery recycling.", "deep"],
    // a project or a file in the text needs the web named or a search asked for
    ["Do deep research into this codebase.", "none"],
    ["Изучи подробно проект и README.md.", "none"],
    ["Изучи подробно проект и найди в интернете похожие.", "search fetch deep"],
    ["Do thorough research on the repository and its web dependencies.", "deep"],
    // refused or forbidden
    ["Don't use web_research, just a quick answer about Rust.", "none"],
    ["Не используй web_research, изучи подробно только файлы.", "none"],
    ["Do deep research, offline only.", "prohibited"],
  ])("%s", (text, expected) => {
    expect(flags(text)).toBe(expected);
  });
});

describe("the text read", () => {
  it("keeps the first 128 Ki characters, NFKC, without fences and quotes", () => {
    expect(wordingText("Ｓｅａｒｃｈ\n````js\ncode\n```\nstill code\n`````\n> quoted\n  > quoted too\nrest")).toBe("Search\nrest");
    expect(flags("x".repeat(128 * 1024) + " search the web")).toBe("none");
    expect(flags("x".repeat(128 * 1024 - 20) + " search the web")).toBe("search fetch");
  });

  it("runs an unclosed fence to the end", () => {
    expect(flags("Fix this:\n```\nno network here\nsearch the web")).toBe("none");
  });
});
