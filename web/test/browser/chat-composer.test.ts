// The open chat's composer in the workspace, on the engine-backed route:
// the draft chat of a fresh start becomes a listed chat with its first
// message; the permission menu's and the model menu's choices are kept for
// the chat and carried by the next turn; the guard and the context
// indicator follow the chosen model; "@file:" lists the chat's project
// folder and the "/" commands act.
import type { Route } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
const REPLY = "Готово.";
const RUNTIME = "http://localhost:8100";
const PROJECT = "/home/u/report";
const listings: Record<string, unknown[]> = {
  "": [
    { path: "src", dir: true },
    { path: "README.md", dir: false, size: 10 },
  ],
  src: [{ path: "src/main.ts", dir: false, size: 20 }],
};
const LOCAL: Record<string, unknown> = {
  // The runtime already holds the model the last turn uses, so that turn
  // needs no load first.
  [`${RUNTIME}/api/system`]: { version: "1", current_model: "qwen3-8b" },
  [`${RUNTIME}/api/models`]: [
    { id: "qwen3-8b", name: "qwen3-8b", size: 5_000_000_000, context_size: 32768 },
    { id: "tiny-1b", name: "tiny-1b", size: 600_000_000, context_size: 3000 },
  ],
};

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ natives: cannedModel(Array.from({ length: 8 }, () => ({ text: REPLY }))) });
  p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: {
      ...storeHandlers,
      ...route.handlers(),
      project_list_dir: (args) => listings[String(args.relative ?? "")] ?? [],
    },
    beforeLoad: async (page) => {
      await page.route(/^http:\/\/localhost:(8100|1234|11434)\//, (r: Route) => {
        const body = LOCAL[r.request().url()];
        const headers = { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" };
        return r.fulfill(body === undefined ? { status: 500, headers, body: "{}" } : { status: 200, headers, body: JSON.stringify(body) });
      });
      await page.addInitScript(
        ([account, project]) => {
          if (sessionStorage.getItem("composer.seeded") !== null) return;
          sessionStorage.setItem("composer.seeded", "1");
          localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"));
          const session = { id: "chat-project", title: "Отчёт", createdAt: 1, updatedAt: 1, worktreePath: project };
          localStorage.setItem(`zendrik_desktop_chat_sessions_v1:${account}`, JSON.stringify({ activeChatId: "chat-x", sessions: [session] }));
        },
        [USER.id, PROJECT] as const,
      );
    },
  });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  await route.stop();
  await harness.stop();
});

const field = () => p.page.getByRole("textbox", { name: "Сообщение" });
const starts = () => route.payloads.filter((payload) => payload.command === "Start");
const startText = (payload: Record<string, unknown>) => JSON.stringify(payload);

async function send(text: string) {
  const before = starts().length;
  await field().fill(text);
  await field().press("Enter");
  await p.page.locator(".chat-message--user", { hasText: text }).last().waitFor({ timeout: WAIT_MS });
  await until(() => starts().length > before, "the turn's Start", WAIT_MS);
  await p.page.locator(".chat-message--assistant", { hasText: REPLY }).last().waitFor({ timeout: WAIT_MS });
  return starts()[starts().length - 1];
}

test("a fresh start shows the draft chat's composer; its first send lists the chat under the message", async () => {
  await field().waitFor({ timeout: WAIT_MS });
  expect(await p.page.locator(".view-placeholder").count()).toBe(0);
  expect(await p.page.locator(".chat-row").count()).toBe(1);

  await send("Собери   отчёт по продажам");
  const row = p.page.locator(".chat-row", { hasText: "Собери отчёт по продажам" });
  await row.waitFor({ timeout: WAIT_MS });
  expect(await row.getAttribute("aria-current")).toBe("true");
  const sessions = await p.page.evaluate(
    (key) => JSON.parse(localStorage.getItem(key) ?? "{}").sessions as { title: string; permission?: string }[],
    `zendrik_desktop_chat_sessions_v1:${USER.id}`,
  );
  expect(sessions.map((s) => s.title)).toEqual(["Собери отчёт по продажам", "Отчёт"]);
  p.assertClean();
});

test("the permission menu's choice is kept for the chat and carried by the next turn", async () => {
  const menu = p.page.getByRole("button", { name: "Режим доступа" });
  expect(await menu.textContent()).toBe("Вручную");
  await menu.click();
  await p.page.getByRole("menuitemradio", { name: /^План/ }).click();
  expect(await menu.textContent()).toBe("План");

  // The first turn ran without plan approval; the next one asks for it.
  expect(startText(starts()[0])).toContain('"planning":{"version":1,"approval":"none"}');
  const start = await send("Сначала план");
  expect(startText(start)).toContain('"planning":{"version":1,"approval":"before_changes"}');

  // Kept across a reload: the chat opens again in the chosen mode.
  await p.page.reload();
  await p.page.locator(".chat-row__title", { hasText: "Собери отчёт по продажам" }).click();
  await until(async () => (await p.page.getByRole("button", { name: "Режим доступа" }).textContent()) === "План", "the kept mode", WAIT_MS);
  const listed = await p.page.evaluate(
    (key) => JSON.parse(localStorage.getItem(key) ?? "{}").sessions as { title: string; permission?: string }[],
    `zendrik_desktop_chat_sessions_v1:${USER.id}`,
  );
  expect(listed.find((s) => s.title === "Собери отчёт по продажам")?.permission).toBe("plan");
  p.assertClean();
});

test("the model menu's choice is used by the next send; the guard and the indicator follow it", async () => {
  const chooser = p.page.getByRole("button", { name: "Выбрать модель" });
  expect(await chooser.textContent()).toBe("m");
  await chooser.click();
  await p.page.locator('[role="option"][data-model-id="tiny-1b"]').click({ timeout: WAIT_MS });
  expect(await chooser.textContent()).toBe("tiny-1b");
  await p.page.getByRole("alert").filter({ hasText: "Окно модели не вместит ответ" }).waitFor({ timeout: WAIT_MS });
  expect(await p.page.locator('[title="Окно контекста"]').textContent()).toMatch(/^\d+% · 3K$/);

  await chooser.click();
  await p.page.locator('[role="option"][data-model-id="qwen3-8b"]').click({ timeout: WAIT_MS });
  await until(async () => (await p.page.locator(".context-guard").count()) === 0, "the guard gone", WAIT_MS);
  expect(await p.page.locator('[title="Окно контекста"]').textContent()).toMatch(/^\d+% · 32K$/);
  await p.page.getByRole("checkbox", { name: "Автоматически" }).uncheck();
  await p.page.getByRole("slider").fill("3"); // "Высокое"

  const start = await send("Сравни кварталы");
  expect(startText(start)).toContain('"modelId":"qwen3-8b"');
  expect(startText(start)).toContain('"reasoningEffort":"high"');
  p.assertClean();
});

test("\"@file:\" lists the chat's project folder; \"/plan\", \"/attach\" and \"/compact\" act", async () => {
  await p.page.locator(".chat-row__title", { hasText: /^Отчёт$/ }).click();
  await field().waitFor({ timeout: WAIT_MS });
  const offers = p.page.getByRole("listbox", { name: "Подсказки" });
  const offered = () => offers.getByRole("option").allTextContents();

  await field().pressSequentially("смотри @fi");
  expect(await offered()).toEqual(["@file: Файл проекта"]);
  await field().press("Enter");
  await until(async () => (await offered()).length === 2, "the root entries", WAIT_MS);
  expect(await offered()).toEqual(["@file:src/ Папка", "@file:README.md Файл"]);
  await field().press("Enter");
  await until(async () => (await offered()).join() === "@file:src/main.ts Файл", "the folder's entries", WAIT_MS);
  await field().press("Enter");
  expect(await field().inputValue()).toBe("смотри @file:src/main.ts ");

  await field().fill("");
  await p.page.getByRole("button", { name: "Режим доступа" }).click();
  await p.page.getByRole("menuitemradio", { name: /^Вручную/ }).click();
  await field().pressSequentially("/pl");
  await field().press("Enter");
  expect(await field().inputValue()).toBe("");
  expect(await p.page.getByRole("button", { name: "Режим доступа" }).textContent()).toBe("План");

  await field().pressSequentially("/att");
  const chooser = p.page.waitForEvent("filechooser", { timeout: WAIT_MS });
  await field().press("Enter");
  expect((await chooser).isMultiple()).toBe(true);

  const before = starts().length;
  await field().fill("/compact бюджет");
  await field().press("Escape");
  await field().press("Enter");
  await p.page.getByRole("alert").filter({ hasText: "Сжимать пока нечего" }).waitFor({ timeout: WAIT_MS });
  expect(starts().length).toBe(before);
  expect(await p.page.locator(".chat-message--user").count()).toBe(0);
  p.assertClean();
});
