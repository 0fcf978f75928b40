// The chat thread in the built page: a reply streamed into it delta by delta
// (reasoning, activity rows, Markdown text) is drawn as it grows, model
// text never becomes markup, and the page reports no CSP violation.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, type FakePage } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const VIEW = (() => {
  const manifest = JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
  return manifest["src/chat/view/index.ts"].file as string;
})();

const exec = (item: Record<string, unknown>) => `<zendrik-exec>${JSON.stringify(item)}</zendrik-exec>`;

// The reply as the engine streams it, one content per drawn frame.
const FRAMES = [
  "<think>Смотрю",
  "<think>Смотрю файлы проекта",
  `<think>Смотрю файлы проекта</think>${exec({ id: "r1", kind: "tool", command: "project_read_file", status: "inProgress", target: "src/a.ts" })}`,
  `<think>Смотрю файлы проекта</think>${exec({ id: "r1", kind: "tool", command: "project_read_file", status: "inProgress", target: "src/a.ts" })}${exec({ id: "r1", kind: "tool", command: "project_read_file", status: "completed", target: "src/a.ts" })}**Гото`,
  `<think>Смотрю файлы проекта</think>${exec({ id: "r1", kind: "tool", command: "project_read_file", status: "inProgress", target: "src/a.ts" })}${exec({ id: "r1", kind: "tool", command: "project_read_file", status: "completed", target: "src/a.ts" })}**Готово**: файл прочитан. <img src=x onerror="window.__pwned=1"> [ссылка](javascript:window.__pwned=2)`,
];

async function openThread(): Promise<FakePage> {
  const p = await harness.open("", { state: { step: "workspace", user: { id: "u-thread", email: "t@example.com" } } });
  await p.page.locator(".sidebar").waitFor();
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`import(${JSON.stringify(`./${VIEW}`)}).then((m) => { window.__view = m; })`);
  await until(() => p.page.evaluate(() => "__view" in window), "chat view module", 30000);
  await p.page.evaluate(() => {
    type Any = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
    const w = window as unknown as Any;
    const host = document.createElement("div");
    host.id = "thread-host";
    document.body.append(host);
    w.__props = (content: string, streaming: boolean) => ({
      messages: [
        { id: "user-1", role: "user", content: "Прочитай файл", timestamp: 1 },
        { id: "asst-2", role: "assistant", content, timestamp: 2 },
      ],
      streamingId: streaming ? "asst-2" : null,
      account: "u-thread",
      chatId: "chat-1",
      onEdit() {},
      onFeedback() {},
      onFork() {},
      onRetry() {},
      onRetryWithLimit() {},
    });
    w.__thread = w.__view.mountThread(host, w.__props("", true));
  });
  return p;
}

const draw = (p: FakePage, content: string, streaming: boolean) =>
  p.page.evaluate(([c, s]) => {
    const w = window as unknown as { __thread: { update(p: unknown): void }; __props(c: string, s: boolean): unknown };
    w.__thread.update(w.__props(c as string, s as boolean));
  }, [content, streaming] as const);

describe("chat thread in the page", () => {
  test("a streamed reply shows reasoning, then activity rows, then Markdown text, with no CSP violation", async () => {
    const p = await openThread();
    const reply = p.page.locator('[data-message-id="asst-2"]');
    await draw(p, FRAMES[0], true);
    await reply.getByText("Размышляет").first().waitFor();
    await draw(p, FRAMES[1], true);
    await draw(p, FRAMES[2], true);
    await reply.getByText("Размышлял", { exact: false }).first().waitFor();
    await reply.getByText("Читает").first().waitFor();
    await draw(p, FRAMES[3], true);
    await reply.getByText("Прочитал").first().waitFor();
    await draw(p, FRAMES[4], false);
    await reply.locator("strong", { hasText: "Готово" }).waitFor();
    await reply.getByRole("button", { name: "Ответвить чат отсюда" }).waitFor();

    const shown = await reply.evaluate((el) => ({
      images: el.querySelectorAll("img").length,
      links: el.querySelectorAll("a").length,
      text: el.textContent ?? "",
    }));
    expect(shown.images).toBe(0);
    expect(shown.links).toBe(0);
    expect(shown.text).toContain('<img src=x onerror="window.__pwned=1">');
    await reply.getByText("ссылка").click();
    expect(await p.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned ?? null)).toBeNull();
    p.assertClean();
    await p.context.close();
  });
});
