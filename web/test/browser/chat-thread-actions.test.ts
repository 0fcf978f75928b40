// The thread's own actions in the open chat, on the engine-backed route:
// "Изменить" sends an edited user turn again in place of it and its reply;
// "Ответвить чат отсюда" makes a new chat holding the messages up to the
// reply, which then opens; with two turns the turn strip lists them above
// the messages, and a plain exchange has no chat summary to show.
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
// The chat store as the native side keeps it: the last list per chat.
const stored = new Map<string, { role: string; content: string }[]>();

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ natives: cannedModel([{ text: "Ответ один" }, { text: "Ответ два" }, { text: "Ответ три" }]) });
  p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: {
      ...storeHandlers,
      ...route.handlers(),
      chat_store_write: (args) => {
        stored.set(String(args.chatId), args.messages as { role: string; content: string }[]);
        return true;
      },
      chat_store_read: (args) => stored.get(String(args.chatId)) ?? [],
    },
    beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
  });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  await route.stop();
  await harness.stop();
});

const starts = () => route.payloads.filter((payload) => payload.command === "Start") as { chatId: string; request: { text: string; messages: { content: unknown }[] } }[];

test("an edited user turn is sent again in place of the turn and its reply", async () => {
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.waitFor({ timeout: WAIT_MS });
  await field.fill("Первый вопрос");
  await field.press("Enter");
  const first = p.page.locator(".chat-message--assistant", { hasText: "Ответ один" });
  await first.waitFor({ timeout: WAIT_MS });

  await p.page.locator(".chat-message--user", { hasText: "Первый вопрос" }).getByRole("button", { name: "Изменить" }).click();
  const editor = p.page.getByRole("textbox", { name: "Изменить сообщение" });
  expect(await editor.inputValue()).toBe("Первый вопрос");
  await editor.fill("Исправленный вопрос");
  await p.page.getByRole("button", { name: "Отправить заново" }).click();

  await p.page.locator(".chat-message--assistant", { hasText: "Ответ два" }).waitFor({ timeout: WAIT_MS });
  expect(await p.page.locator(".chat-message").allInnerTexts()).toHaveLength(2);
  expect(await p.page.locator(".chat-message--user .chat-message__text").allInnerTexts()).toEqual(["Исправленный вопрос"]);
  expect(await first.count()).toBe(0);
  expect(await editor.count()).toBe(0);

  // The model no longer sees the replaced turn.
  const second = starts()[1];
  expect(second.request.text).toBe("Исправленный вопрос");
  expect(JSON.stringify(second.request.messages)).not.toContain("Первый вопрос");
  const chatId = second.chatId;
  const kept = await until(() => {
    const list = stored.get(chatId);
    return list?.some((m) => m.content.includes("Ответ два")) ? list : null;
  }, "the edited chat stored", WAIT_MS);
  expect(kept!.map((m) => m.role)).toEqual(["user", "assistant"]);
  expect(kept![0].content).toBe("Исправленный вопрос");
  p.assertClean();
});

test("a chat branched off after a reply holds the messages up to it and opens", async () => {
  const from = starts()[1].chatId;
  await p.page.locator(".chat-message--assistant", { hasText: "Ответ два" }).getByRole("button", { name: "Ответвить чат отсюда" }).click();

  const branch = await until(() => [...stored.keys()].find((id) => id !== from && (stored.get(id)?.length ?? 0) > 0) ?? null, "the branch stored", WAIT_MS);
  expect(stored.get(branch!)!.map((m) => m.content)).toEqual(["Исправленный вопрос", stored.get(from)![1].content]);
  await p.page.locator(`.chat-view[data-chat-id="${branch}"]`).waitFor({ timeout: WAIT_MS });
  await p.page.locator(".chat-message--assistant", { hasText: "Ответ два" }).waitFor({ timeout: WAIT_MS });
  await p.page.getByText("Первый вопрос · ветка").first().waitFor({ timeout: WAIT_MS });
  p.assertClean();
});

test("with two turns the turn strip lists the questions above the messages; a plain exchange shows no summary", async () => {
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.fill("Второй вопрос");
  await field.press("Enter");
  await p.page.locator(".chat-message--assistant", { hasText: "Ответ три" }).waitFor({ timeout: WAIT_MS });

  const strip = p.page.getByRole("navigation", { name: "Навигация по чату" });
  const links = strip.getByRole("link");
  await links.nth(1).waitFor({ timeout: WAIT_MS });
  expect(await links.allInnerTexts()).toEqual(["1. Исправленный вопрос", "2. Второй вопрос"]);
  expect(await links.nth(1).getAttribute("title")).toBe("Второй вопрос\n\nОтвет три");

  const box = async (selector: string) => (await p.page.locator(selector).first().boundingBox())!;
  const messages = await box(".chat-thread__messages");
  const nav = await box(".chat-turns");
  expect(nav.y + nav.height).toBeLessThanOrEqual(messages.y + 1);
  // Nothing to list and no project to move from: neither the card nor its button.
  expect(await p.page.locator(".chat-summary, .chat-summary__open").count()).toBe(0);
  p.assertClean();
});
