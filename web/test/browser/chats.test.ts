// The chat side panel in the page against the fake shell with an in-memory
// chat store: the import of local lists, grouping and search, menus and
// keys (also under a Russian layout), trash and permanent delete, export,
// width keys and English texts.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const USER = { id: "u-1", email: "ada@example.test" };
const DAY = 86_400_000;

// The native chat store of one run: account → chat id → messages.
function fakeStore(present: Record<string, unknown[]> = {}) {
  const chats = new Map<string, unknown[]>(Object.entries(present).map(([id, m]) => [`u-1/${id}`, m]));
  const id = (args: Record<string, unknown>) => `${args.account}/${args.chatId}`;
  const handlers: Record<string, Handler> = {
    // Like the real store: a chat already held is not overwritten, but its id is answered too.
    chat_store_import: (args) =>
      (args.chats as { chatId: string; messages: unknown[] }[]).map((c) => {
        if (!chats.has(`${args.account}/${c.chatId}`)) chats.set(`${args.account}/${c.chatId}`, c.messages);
        return c.chatId;
      }),
    chat_store_read: (args) => chats.get(id(args)) ?? [],
    chat_store_write: (args) => {
      const list = args.messages as unknown[];
      if (list.length === 0) chats.delete(id(args));
      else chats.set(id(args), list);
      return true;
    },
    chat_store_list: (args) =>
      [...chats]
        .filter(([k]) => k.startsWith(`${args.account}/`))
        .map(([k, list]) => ({ chatId: k.slice(String(args.account).length + 1), updatedAt: now, messageCount: list.length })),
    project_choose_folder: () => "/home/ada/site",
    draw_export_save: (args) => `/home/ada/Downloads/${args.fileName}`,
  };
  return { chats, handlers };
}

interface Seed {
  sessions: Record<string, unknown>[];
  messages: Record<string, unknown[]>;
}

async function open(seed: Seed, handlers: Record<string, Handler>, extra: { language?: string; width?: number } = {}) {
  const p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers,
    viewport: { width: extra.width ?? 1280, height: 800 },
    beforeLoad: (page) =>
      page.addInitScript(
        ([s, language]) => {
          if (localStorage.getItem("test.chats-seeded") !== null) return;
          localStorage.setItem("test.chats-seeded", "1");
          localStorage.setItem("zendrik_desktop_chat_sessions_v1:u-1", JSON.stringify({ activeChatId: null, sessions: s.sessions }));
          for (const [id, list] of Object.entries(s.messages))
            localStorage.setItem(`zendrik-desktop.chat.u-1.${id}`, JSON.stringify(list));
          if (language) localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language } }));
        },
        [seed, extra.language ?? null] as const,
      ),
  });
  await p.page.locator(extra.width && extra.width <= 640 ? ".workspace" : ".chat-panel").waitFor();
  return p;
}

const now = Date.now();
const SEED: Seed = {
  sessions: [
    { id: "chat-1-aaaaaa", title: "Отчёт / май", updatedAt: now - 1000 },
    { id: "chat-2-bbbbbb", title: "Старый разговор", updatedAt: now - 3 * DAY, state: "unanswered" },
    { id: "chat-3-cccccc", title: "Сборка проекта", updatedAt: now - 2000 },
  ],
  messages: {
    "chat-1-aaaaaa": [
      { role: "user", content: "Сделай отчёт" },
      { role: "assistant", content: "<think>x</think>Отчёт готов." },
    ],
    "chat-2-bbbbbb": [{ role: "user", content: "Есть кто?" }],
    "chat-3-cccccc": [{ role: "user", content: "Собери" }],
  },
};

const rowTitles = (p: FakePage, section: string) =>
  p.page.locator(`[data-section="${section}"] .chat-row__title [data-no-translate]`).allInnerTexts();

describe("chat panel", () => {
  test("local lists go to the store once; rows are grouped and searchable", async () => {
    const store = fakeStore({ "chat-3-cccccc": [{ role: "user", content: "уже в хранилище" }] });
    const p = await open(SEED, store.handlers);
    await until(() => p.callsOf("chat_store_import").length === 1, "the import");
    await until(
      () => p.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("zendrik-desktop.chat.u-1.")).length === 1),
      "imported keys removed",
    );
    expect(store.chats.get("u-1/chat-3-cccccc")).toEqual([{ role: "user", content: "уже в хранилище" }]);
    expect(await p.page.evaluate(() => localStorage.getItem("zendrik-desktop.chat.u-1.chat-3-cccccc"))).not.toBeNull();
    const group = (key: string) => p.page.locator(`[data-group="${key}"] .chat-row__title`).allInnerTexts();
    expect(await group("today")).toEqual(["Отчёт / май", "Сборка проекта"]);
    expect(await group("week")).toEqual(["Старый разговор"]);
    expect(await p.page.locator('[data-chat-id="chat-2-bbbbbb"] .chat-row__dot').getAttribute("title")).toBe("без ответа");

    await p.page.keyboard.press("Control+k");
    await p.page.keyboard.type("ОТЧЁТ");
    await until(async () => (await p.page.locator('[data-section="search"] h3').innerText()) === "Найдено: 1", "search heading");
    await p.page.keyboard.press("Escape");
    expect(await p.page.locator(".chat-panel__search").inputValue()).toBe("");
    p.assertClean();
    await p.context.close();
  });

  test("switching accounts shows only that account's lists and writes nothing of the other", async () => {
    const store = fakeStore();
    const p = await open(SEED, store.handlers);
    await until(async () => (await rowTitles(p, "chats")).length === 3, "the first account's rows");
    await until(() => store.chats.size === 3, "the first account imported");
    // The open (new) chat of the first account reads its messages once it
    // is drawn, which a busy machine may do after the rows show.
    const openChat = await until(() => {
      const open = p.callsOf("chat_workspace_ensure").find((c) => c.args.account === "u-1")?.args.chatId;
      return open !== undefined && p.callsOf("chat_store_read").some((c) => c.args.account === "u-1" && c.args.chatId === open) && open;
    }, "the first account's open chat read");
    store.chats.set("u-2/chat-9-zzzzzz", [{ role: "user", content: "Привет" }]);
    const first = () => p.page.evaluate(() => localStorage.getItem("zendrik_desktop_chat_sessions_v1:u-1"));
    // The page stores the first account's list again with its open chat,
    // which a busy machine may do after the chat is read: what is compared
    // below is that stored list.
    await until(async () => JSON.parse((await first()) ?? "{}").activeChatId === openChat, "the first account's list stored with its open chat");
    const before = { sessions: await first(), calls: p.calls.length, stored: JSON.stringify([...store.chats]) };
    await p.page.evaluate((sessions) => {
      localStorage.setItem("zendrik_desktop_chat_sessions_v1:u-2", JSON.stringify({ activeChatId: null, sessions }));
      localStorage.setItem("zendrik-desktop.chat.u-2.chat-8-yyyyyy", JSON.stringify([{ role: "user", content: "Локально" }]));
      const state = JSON.parse(localStorage.getItem("zendrik_desktop_state")!);
      localStorage.setItem("zendrik_desktop_state", JSON.stringify({ ...state, user: { id: "u-2", email: "bob@example.test" } }));
    }, [
      { id: "chat-9-zzzzzz", title: "Чат Боба", updatedAt: now - 500 },
      { id: "chat-8-yyyyyy", title: "Локальный чат Боба", updatedAt: now - 4000 },
    ]);
    await p.page.reload();
    await until(async () => (await rowTitles(p, "chats")).join("|") === "Чат Боба|Локальный чат Боба", "the second account's rows", 30000);
    await until(() => store.chats.has("u-2/chat-8-yyyyyy"), "the second account imported", 30000);

    const storeCalls = p.calls.slice(before.calls).filter((c) => c.cmd.startsWith("chat_store_"));
    expect(storeCalls.filter((c) => c.args.account !== "u-2")).toEqual([]);
    expect(storeCalls.filter((c) => c.cmd === "chat_store_import").map((c) => c.args.chats)).toEqual([
      [{ chatId: "chat-8-yyyyyy", messages: [{ role: "user", content: "Локально" }] }],
    ]);
    expect(await first()).toBe(before.sessions);
    const stored = JSON.stringify([...store.chats].filter(([k]) => k.startsWith("u-1/")));
    expect(stored).toBe(JSON.stringify(JSON.parse(before.stored).filter(([k]: [string]) => k.startsWith("u-1/"))));
    p.assertClean();
    await p.context.close();
  });

  test("a long group shows its first rows at once and then every row", async () => {
    const ids = Array.from({ length: 150 }, (_, i) => `chat-${i}-long${String(i).padStart(3, "0")}`);
    const seed: Seed = {
      sessions: ids.map((id, i) => ({ id, title: `Чат ${i}`, updatedAt: now - 1000 - i })),
      messages: Object.fromEntries(ids.map((id) => [id, [{ role: "user", content: "x" }]])),
    };
    const p = await open(seed, fakeStore().handlers);
    await until(async () => (await rowTitles(p, "chats")).length === 150, "every row", 30000);
    expect(await rowTitles(p, "chats")).toEqual(ids.map((_, i) => `Чат ${i}`));
    p.assertClean();
    await p.context.close();
  });

  test("many chats: a row further down opens its menu by keyboard on first use; search lists the right rows in order", async () => {
    const ids = Array.from({ length: 3000 }, (_, i) => `chat-${i}-many${String(i).padStart(4, "0")}`);
    const title = (i: number) => `Чат ${i} ${i % 3 === 0 ? "ОТЧЁТ" : "сборка"}`;
    const seed: Seed = {
      sessions: ids.map((id, i) => ({ id, title: title(i), updatedAt: now - 1000 - i })),
      messages: Object.fromEntries(ids.map((id) => [id, [{ role: "user", content: "x" }]])),
    };
    const p = await open(seed, fakeStore().handlers);
    const row = (i: number) => p.page.locator(`[data-chat-id="${ids[i]}"]`);

    // A row far below the fold: reached by scrolling, its menu a plain
    // button until first opened.
    await row(0).waitFor();
    await p.page.locator(".sidebar").evaluate((s) => (s.scrollTop = s.scrollHeight));
    await until(() => row(2998).count(), "the last rows mounted", 30000);
    await row(2998).scrollIntoViewIfNeeded();
    expect(await p.page.locator("[role=menu]").count()).toBe(0);
    const button = row(2998).locator(".chat-menu__button");
    expect(await button.getAttribute("aria-label")).toBe("Действия с чатом в списке");
    expect(await button.getAttribute("aria-expanded")).toBe("false");
    await row(2998).locator(".chat-row__title").focus();
    await p.page.keyboard.press("Tab");
    expect(await button.evaluate((b) => b === document.activeElement)).toBe(true);
    await p.page.keyboard.press("Enter");
    await until(() => p.page.locator(".chat-menu__list").count(), "the menu open");
    const focused = () => p.page.evaluate(() => document.activeElement?.textContent ?? "");
    expect(await focused()).toBe("Закрепить");
    expect(await row(2998).locator(".chat-menu__button").getAttribute("aria-expanded")).toBe("true");
    await p.page.keyboard.press("ArrowDown");
    await p.page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("Архивировать");
    await p.page.keyboard.press("Escape");
    expect(await row(2998).locator(".chat-menu__button").evaluate((b) => b === document.activeElement)).toBe(true);
    await p.page.keyboard.press("Enter");
    await p.page.keyboard.press("ArrowDown");
    await p.page.keyboard.press("ArrowDown");
    await p.page.keyboard.press("Enter");
    await until(async () => (await row(2998).count()) === 0, "archived");

    // Search, case-insensitive in Cyrillic, in list order; the archived
    // chat is found too.
    await p.page.locator(".chat-panel__search").fill("отчёт");
    await until(async () => (await p.page.locator('[data-section="search"] h3').innerText()) === "Найдено: 1000", "the count");
    const found = () => p.page.locator('[data-section="search"] .chat-row__title [data-no-translate]').allInnerTexts();
    expect((await found()).slice(0, 3)).toEqual(["Чат 0 ОТЧЁТ", "Чат 3 ОТЧЁТ", "Чат 6 ОТЧЁТ"]);
    await p.page.locator(".sidebar").evaluate((s) => (s.scrollTop = s.scrollHeight));
    await until(async () => (await found()).length === 1000, "every result mounted", 30000);
    expect(await found()).toEqual(Array.from({ length: 1000 }, (_, k) => title(3 * k)));
    await p.page.locator(".chat-panel__search").fill("ЧАТ 2999 СБОРКА");
    await until(async () => (await found()).join("|") === "Чат 2999 сборка", "one result");
    await p.page.locator(".chat-panel__search").fill("чат 2999 отчет");
    await until(async () => (await p.page.locator('[data-section="search"] h3').innerText()) === "Ничего не найдено", "nothing found");
    p.assertClean();
    await p.context.close();
  });

  test("menus by keyboard, shortcuts under a Russian layout, trash and delete in two clicks", async () => {
    const store = fakeStore();
    const p = await open(SEED, store.handlers);
    await p.page.click('[data-chat-id="chat-3-cccccc"] .chat-row__title');
    expect(await p.page.locator(".top-bar__title").innerText()).toBe("Сборка проекта");

    // Ctrl+Alt+P with the Russian layout: the key is "з", the code KeyP.
    const press = (code: string, key: string, mods: { altKey?: boolean; shiftKey?: boolean }) =>
      p.page.evaluate(
        ([c, k, m]) => window.dispatchEvent(new KeyboardEvent("keydown", { code: c, key: k, ctrlKey: true, ...m })),
        [code, key, mods] as const,
      );
    await press("KeyP", "з", { altKey: true });
    await until(() => p.page.locator('[data-chat-id="chat-3-cccccc"] .chat-row__pin').count(), "pinned");
    await press("KeyR", "к", { altKey: true });
    await p.page.locator(".top-bar__rename").fill("Сборка релиза");
    await p.page.keyboard.press("Enter");
    expect(await p.page.locator(".top-bar__title").innerText()).toBe("Сборка релиза");

    // The row menu by keyboard: open, arrow to "Удалить", Enter; focus returns.
    const menuButton = p.page.locator('[data-chat-id="chat-1-aaaaaa"] .chat-menu__button');
    await menuButton.focus();
    await p.page.keyboard.press("Enter");
    const items = await p.page.locator(".chat-menu__list [role=menuitem]").allInnerTexts();
    expect(items).toEqual(["Закрепить", "Переименовать", "Архивировать", "Добавить в проект", "Удалить"]);
    await p.page.keyboard.press("Escape");
    expect(await menuButton.evaluate((b) => b === document.activeElement)).toBe(true);
    await p.page.keyboard.press("Enter");
    await p.page.keyboard.press("ArrowUp");
    await p.page.keyboard.press("Enter");
    await until(async () => !(await rowTitles(p, "chats")).includes("Отчёт / май"), "trashed");

    await p.page.getByRole("button", { name: "Корзина", exact: true }).click();
    await p.page.locator('[data-chat-id="chat-1-aaaaaa"] .chat-menu__button').click();
    await p.page.getByRole("menuitem", { name: "Удалить навсегда" }).click();
    expect(p.callsOf("chat_store_write")).toHaveLength(0);
    await p.page.getByRole("menuitem", { name: "Точно удалить навсегда?" }).click();
    await until(async () => (await p.page.locator('[data-chat-id="chat-1-aaaaaa"]').count()) === 0, "deleted");
    expect(p.callsOf("chat_store_write").at(-1)!.args).toEqual({ account: "u-1", chatId: "chat-1-aaaaaa", messages: [] });
    expect(await p.page.evaluate(() => Object.keys(localStorage).filter((k) => k.includes("chat-1-aaaaaa")))).toEqual([]);

    await p.page.reload();
    await p.page.locator(".chat-panel").waitFor();
    expect(await rowTitles(p, "chats")).toEqual(["Сборка релиза", "Старый разговор"]);
    expect(await p.page.locator('[data-chat-id="chat-3-cccccc"] .chat-row__pin').count()).toBe(1);
    p.assertClean();
    await p.context.close();
  });

  test("a failed permanent delete keeps the chat and shows the error", async () => {
    const store = fakeStore();
    store.handlers.chat_store_write = () => {
      throw "database is locked";
    };
    const seed = { ...SEED, sessions: [{ ...SEED.sessions[0], trashed: true, deletedAt: now }] };
    const p = await open(seed, store.handlers);
    await p.page.getByRole("button", { name: "Корзина", exact: true }).click();
    await p.page.locator('[data-chat-id="chat-1-aaaaaa"] .chat-menu__button').click();
    await p.page.getByRole("menuitem", { name: "Удалить навсегда" }).click();
    await p.page.getByRole("menuitem", { name: "Точно удалить навсегда?" }).click();
    await until(() => p.page.locator(".chat-panel__error").count(), "the error");
    expect(await p.page.locator(".chat-panel__error").innerText()).toBe("Не удалось удалить историю чата");
    expect(await p.page.locator('[data-chat-id="chat-1-aaaaaa"]').count()).toBe(1);
    await p.context.close();
  });

  test("export saves the exact Markdown in Downloads and shows the answered path", async () => {
    const store = fakeStore();
    const p = await open(SEED, store.handlers);
    await p.page.click('[data-chat-id="chat-1-aaaaaa"] .chat-row__title');
    await p.page.click(".top-bar__chat-actions .chat-menu__button");
    await p.page.getByRole("menuitem", { name: "Поделиться" }).click();
    await p.page.getByRole("menuitem", { name: "Файлом Markdown в «Загрузки»" }).click();
    await until(() => p.callsOf("draw_export_save").length === 1, "the save");
    const args = p.callsOf("draw_export_save")[0].args as { fileName: string; dataBase64: string };
    expect(args.fileName).toBe("Отчёт   май.md");
    expect(Buffer.from(args.dataBase64, "base64").toString("utf8")).toBe(
      "# Отчёт / май\n\n**Вы:**\n\nСделай отчёт\n\n---\n\n**Zendrik:**\n\nОтчёт готов.\n",
    );
    await until(() => p.page.getByText("/home/ada/Downloads/Отчёт   май.md").count(), "the notice");
    expect(await p.page.getByText("Чат сохранён").count()).toBe(1);
    p.assertClean();
    await p.context.close();
  });

  test("projects: create by keyboard, drag a chat in and back, a deleted project leaves a folder of its name", async () => {
    const p = await open(SEED, fakeStore().handlers);
    await p.page.getByRole("button", { name: "Создать проект" }).click();
    await p.page.keyboard.type("  Сайт ");
    await p.page.keyboard.press("Enter");
    const folder = p.page.locator('.chat-folder[data-project-id^="project-"]');
    await folder.waitFor();
    expect(await folder.locator(".chat-folder__empty").innerText()).toBe("Перетащите чат сюда");

    await p.page.locator('[data-chat-id="chat-1-aaaaaa"]').dragTo(folder.locator(".chat-folder__head"));
    await until(() => folder.locator('[data-chat-id="chat-1-aaaaaa"]').count(), "filed in the project");
    expect(await rowTitles(p, "chats")).toEqual(["Сборка проекта", "Старый разговор"]);
    await folder.locator('[data-chat-id="chat-1-aaaaaa"]').dragTo(p.page.locator('[data-section="chats"] .chat-panel__head'));
    await until(async () => (await rowTitles(p, "chats")).includes("Отчёт / май"), "back without project");

    await p.page.locator('[data-chat-id="chat-1-aaaaaa"] .chat-menu__button').click();
    await p.page.getByRole("menuitem", { name: "Добавить в проект" }).click();
    await p.page.getByRole("menuitem", { name: "Сайт" }).click();
    await until(() => folder.locator('[data-chat-id="chat-1-aaaaaa"]').count(), "filed by the menu");

    await folder.locator(".chat-folder__head .chat-menu__button").click();
    await p.page.getByRole("menuitem", { name: "Выбрать рабочую папку" }).click();
    await until(() => p.callsOf("project_choose_folder").length === 1, "folder chosen");
    await folder.locator(".chat-folder__head .chat-menu__button").click();
    await p.page.getByRole("menuitem", { name: "Удалить проект" }).click();
    const pseudo = p.page.locator('.chat-folder[data-project-id="name:сайт"]');
    await pseudo.waitFor();
    expect(await pseudo.locator('[data-chat-id="chat-1-aaaaaa"]').count()).toBe(1);
    expect(await pseudo.locator(".chat-folder__head .chat-menu__button").count()).toBe(0);
    const stored = await p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik_desktop_projects_v1:u-1")!));
    expect(stored).toEqual([]);
    p.assertClean();
    await p.context.close();
  });

  test("choosing a chat in a narrow window collapses the panel", async () => {
    const p = await open(SEED, fakeStore().handlers, { width: 600 });
    expect(await p.page.locator(".workspace").getAttribute("data-sidebar")).toBe("collapsed");
    await p.page.locator(".top-bar__sidebar").click();
    await p.page.click('[data-chat-id="chat-3-cccccc"] .chat-row__title');
    await until(async () => (await p.page.locator(".workspace").getAttribute("data-sidebar")) === "collapsed", "collapsed");
    expect(await p.page.locator(".top-bar__title").innerText()).toBe("Сборка проекта");
    await p.context.close();
  });

  test("fork copies the messages into a new chat titled as a branch and selects it", async () => {
    const store = fakeStore();
    const p = await open(SEED, store.handlers);
    await p.page.click('[data-chat-id="chat-1-aaaaaa"] .chat-row__title');
    await p.page.click(".top-bar__chat-actions .chat-menu__button");
    await p.page.getByRole("menuitem", { name: "Продолжить в" }).click();
    await p.page.getByRole("menuitem", { name: "Новом чате" }).click();
    await until(async () => (await p.page.locator(".top-bar__title").innerText()) === "Отчёт / май · ветка", "the branch");
    const write = p.callsOf("chat_store_write").at(-1)!.args as { chatId: string; messages: unknown[] };
    expect(write.chatId).not.toBe("chat-1-aaaaaa");
    expect(write.messages).toEqual(SEED.messages["chat-1-aaaaaa"]);
    expect((await rowTitles(p, "chats"))[0]).toBe("Отчёт / май · ветка");
    p.assertClean();
    await p.context.close();
  });

  test("width keys: arrows by 16, Home resets and removes the key", async () => {
    const p = await open(SEED, fakeStore().handlers);
    const separator = p.page.locator(".sidebar__resize");
    await separator.focus();
    await p.page.keyboard.press("ArrowRight");
    await p.page.keyboard.press("ArrowRight");
    expect(await p.page.evaluate(() => localStorage.getItem("zendrik_sidebar_width_v1"))).toBe("384");
    await p.page.keyboard.press("Home");
    expect(await p.page.evaluate(() => localStorage.getItem("zendrik_sidebar_width_v1"))).toBeNull();
    for (let i = 0; i < 20; i += 1) await p.page.keyboard.press("ArrowLeft");
    expect(await p.page.evaluate(() => localStorage.getItem("zendrik_sidebar_width_v1"))).toBe("252");
    await p.context.close();
  });

  test("in English no Russian is left outside user texts", async () => {
    const p = await open(SEED, fakeStore().handlers, { language: "en" });
    await until(async () => (await p.page.locator('[data-section="chats"] h4').first().innerText()) === "Today", "English");
    const russian = await p.page.evaluate(() => {
      const found: string[] = [];
      const walker = document.createTreeWalker(document.querySelector(".chat-panel")!, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (/[\u0400-\u04FF]/.test(node.textContent ?? "") && !node.parentElement?.closest("[data-no-translate]"))
          found.push(node.textContent!);
      }
      return found;
    });
    expect(russian).toEqual([]);
    p.assertClean();
    await p.context.close();
  });
});
