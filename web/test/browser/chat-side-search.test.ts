// The side chat and the search inside the open chat, on the engine-backed
// route: "Новый боковой чат" opens a second conversation beside the chat
// with its own engine run and history (kept in the page's storage and
// dropped when it closes); Ctrl+F finds text in the open chat's thread only.
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
const SIDE_QUESTION = "Боковой   вопрос про очень длинные названия файлов";

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ natives: cannedModel([{ text: "Главный ответ: синий кит" }, { text: "Боковой ответ: зелёный кит" }, { text: "Второй боковой ответ" }]) });
  p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: { ...storeHandlers, ...route.handlers() },
    beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
  });
  await p.page.locator(".workspace").waitFor();
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.waitFor({ timeout: WAIT_MS });
  await field.fill("Расскажи про кита");
  await field.press("Enter");
  await p.page.locator(".chat-message--assistant", { hasText: "синий кит" }).waitFor({ timeout: WAIT_MS });
});
afterAll(async () => {
  await route.stop();
  await harness.stop();
});

const starts = () => route.payloads.filter((payload) => payload.command === "Start") as { chatId: string; request: { messages: unknown[] } }[];
const sideKeys = () =>
  p.page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("zendrik-desktop.side-chat.")));

test("a side chat runs its own conversation beside the chat and is dropped when closed", async () => {
  await p.page.getByRole("button", { name: "Действия с чатом", exact: true }).click();
  await p.page.getByRole("menuitem", { name: /Новый боковой чат/ }).click();
  const side = p.page.locator(".side-chat");
  await side.getByText("Боковой чат — отдельный разговор рядом с основным. Он не видит основной чат.").waitFor({ timeout: WAIT_MS });
  await side.getByText("Модель, доступ и размышления общие с основным чатом; история отдельная.").waitFor();

  const field = side.getByRole("textbox", { name: "Сообщение" });
  await field.fill(SIDE_QUESTION);
  await field.press("Enter");
  await side.locator(".chat-message--assistant", { hasText: "зелёный кит" }).waitFor({ timeout: WAIT_MS });

  // Its own run, chat id and history: the main chat's turn is not sent.
  const run = starts()[1];
  expect(run.chatId).toMatch(/^side-/);
  expect(run.chatId).not.toBe(starts()[0].chatId);
  expect(JSON.stringify(run.request.messages)).not.toContain("Расскажи про кита");
  expect(await side.locator(".side-chat__title").innerText()).toBe("Боковой вопрос про очень дл…");
  // The main thread is untouched; the side history lives under its own key.
  expect(await p.page.locator(".chat-view__thread .chat-message").count()).toBe(2);
  const keys = await until(async () => ((await sideKeys()).length === 1 ? sideKeys() : null), "the side chat stored", WAIT_MS);
  expect(keys![0]).toBe(`zendrik-desktop.side-chat.${USER.id}.${run.chatId.slice("side-".length)}`);
  const written = p.callsOf("chat_store_write").map((call) => JSON.stringify(call.args));
  expect(written.some((text) => text.includes("зелёный кит"))).toBe(false);

  await side.getByRole("button", { name: "Закрыть боковой чат" }).click();
  await side.waitFor({ state: "detached" });
  expect(await sideKeys()).toEqual([]);

  // The key opens a fresh one.
  await p.page.keyboard.press("Control+Alt+KeyS");
  await side.getByText("Боковой чат — отдельный разговор рядом с основным. Он не видит основной чат.").waitFor({ timeout: WAIT_MS });
  await side.getByRole("button", { name: "Закрыть боковой чат" }).click();
  p.assertClean();
});

test("Ctrl+F finds text in the open chat's thread and steps through the matches", async () => {
  // A side chat with its own "кит" is open; its text is not searched.
  await p.page.keyboard.press("Control+Alt+KeyS");
  const side = p.page.locator(".side-chat");
  await side.getByRole("textbox", { name: "Сообщение" }).fill("Ещё про кита");
  await side.getByRole("textbox", { name: "Сообщение" }).press("Enter");
  await side.locator(".chat-message--user", { hasText: "Ещё про кита" }).waitFor({ timeout: WAIT_MS });

  await p.page.locator(".chat-view__thread .chat-message--assistant").click();
  await p.page.keyboard.press("Control+KeyF");
  const search = p.page.getByRole("searchbox", { name: "Поиск в чате" });
  await search.waitFor({ timeout: WAIT_MS });
  expect(await search.evaluate((element) => element === document.activeElement)).toBe(true);
  const count = p.page.locator(".chat-search__count");

  await search.fill("КИТ");
  await until(async () => ((await count.innerText()) === "1 / 2" ? true : null), "two matches", WAIT_MS);
  const current = p.page.locator("[data-search-current]");
  expect(await current.getAttribute("class")).toContain("chat-message--user");
  await search.press("Enter");
  await until(async () => ((await count.innerText()) === "2 / 2" ? true : null), "the second match", WAIT_MS);
  expect(await current.innerText()).toContain("синий кит");
  await search.press("Shift+Enter");
  await until(async () => ((await count.innerText()) === "1 / 2" ? true : null), "back to the first", WAIT_MS);

  await search.fill("кашалот");
  await until(async () => ((await count.innerText()) === "Не найдено" ? true : null), "no match", WAIT_MS);
  expect(await current.count()).toBe(0);
  await search.press("Escape");
  await search.waitFor({ state: "detached" });
  p.assertClean();
});
