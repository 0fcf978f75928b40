// Chats in the real window: a profile left by an earlier build (the legacy
// sessions key, per-chat keys, an oldest-format key, one chat already in
// the native store) is imported into memory.sqlite on start (read with
// Debian's sqlite3); rename, pin, trash and restore survive a restart; the
// Markdown export lands twice in $HOME/Downloads; another account sees
// none of these chats.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { AUTO_START_OFF_SCRIPT } from "./runtime_settings.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const USER = { id: "u-1", email: "ada@example.test" };
const STATE = { mode: "normal", step: "workspace", user: USER, authSession: null };
const now = Date.now();
const LISTED = "chat-1700000000001-aaaaaa";
const PRESENT = "chat-1700000000002-bbbbbb";

function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const full = path.join(dir, entry);
    const info = statSync(full, { throwIfNoEntry: false });
    if (info?.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    } else if (entry === name) return full;
  }
  return null;
}

const sql = (file, query) => execFileSync("sqlite3", ["-readonly", file, query], { encoding: "utf8" }).trim();
const js = (session, body, args = []) => session.execute(body, args);
const shows = (session, selector, what = selector) =>
  waitFor(() => js(session, `return !!document.querySelector(${JSON.stringify(selector)})`), { timeoutMs: 60000, what });
const rowTitles = (session) =>
  js(session, `return [...document.querySelectorAll(".chat-row__title [data-no-translate]")].map((e) => e.textContent)`);
const clickText = (session, selector, text) =>
  js(session, `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
     if (!el) return false; el.click(); return true;`, [selector, text]);
const chatKey = (session, action) =>
  js(session, `window.dispatchEvent(new KeyboardEvent("keydown", arguments[0])); return true;`, [
    { ctrlKey: true, altKey: action !== "KeyA", shiftKey: action === "KeyA", code: action, key: "x" },
  ]);

async function seedProfile(home) {
  const s = await startSession({ binary, env: home.env });
  try {
    await waitFor(() => js(s.session, "return document.readyState === 'complete' && !!document.querySelector('.app-step')"), {
      what: "the page", timeoutMs: 60000,
    });
    const stored = await s.session.invoke("chat_store_write", {
      account: "u-1", chatId: PRESENT, messages: [{ role: "user", content: "уже в хранилище", timestamp: now - 5000 }],
    });
    assert.equal(stored.ok, true, JSON.stringify(stored));
    await js(s.session, `
      const [state, listed, present, now] = arguments;
      localStorage.setItem("zendrik_desktop_state", JSON.stringify(state));
      ${AUTO_START_OFF_SCRIPT}
      localStorage.setItem("zendrik_kavorent_chat_sessions_v1", JSON.stringify({ activeChatId: null, sessions: [
        { id: listed, title: "План релиза", createdAt: now - 60000, updatedAt: now - 60000 },
        { id: present, title: "Уже сохранён", createdAt: now - 5000, updatedAt: now - 5000 },
      ] }));
      localStorage.setItem("zendrik-desktop.chat.u-1." + listed, JSON.stringify([
        { role: "user", content: "Составь план", timestamp: now - 60000 },
        { role: "assistant", content: "<think>думаю</think>План готов.", timestamp: now - 59000 },
      ]));
      localStorage.setItem("zendrik-desktop.chat.u-1." + present, JSON.stringify([{ role: "user", content: "локальная копия" }]));
      localStorage.setItem("zendrik-kavorent.chat.u-1", JSON.stringify([
        { role: "user", content: "Самый   старый чат", timestamp: now - 120000 },
        { role: "assistant", content: "Ответ", timestamp: now - 110000 },
      ]));
      return true;`, [STATE, LISTED, PRESENT, now]);
  } finally {
    await s.stop();
  }
  rmSync(path.join(home.env.XDG_CONFIG_HOME, "com.zendrik.desktop", ".window-state.json"), { force: true });
}

async function openPanel(home) {
  const s = await startSession({ binary, env: home.env });
  await shows(s.session, ".chat-panel");
  return s;
}

test("chats import into the store, survive restarts and export into Downloads", { skip: !binary }, async () => {
  const home = makeHome();
  try {
    await seedProfile(home);
    let s = await openPanel(home);
    const database = await waitFor(() => findFile(home.env.XDG_DATA_HOME, "memory.sqlite"), { what: "memory.sqlite" });
    await waitFor(() => Number(sql(database, "select count(*) from chat")) === 3, { what: "three chats stored", timeoutMs: 30000 });
    const chatKeys = () =>
      js(s.session, `return Object.keys(localStorage).filter((k) => k.startsWith("zendrik-desktop.chat.") || k.startsWith("zendrik-kavorent.chat"))`);
    // The imported keys go once the store answers; the chat it already held keeps its local key and copy.
    await waitFor(async () => {
      const left = await chatKeys();
      return !left.some((k) => k.endsWith(LISTED)) && !left.includes("zendrik-kavorent.chat.u-1");
    }, { what: "imported keys removed" });
    assert.deepEqual(await chatKeys(), [`zendrik-desktop.chat.u-1.${PRESENT}`]);
    assert.deepEqual(
      JSON.parse(await js(s.session, "return localStorage.getItem(arguments[0])", [`zendrik-desktop.chat.u-1.${PRESENT}`])),
      [{ role: "user", content: "локальная копия" }],
    );
    assert.match(sql(database, `select body from chat_message where chat_id = '${PRESENT}'`), /уже в хранилище/);

    await waitFor(async () => (await rowTitles(s.session)).length === 3, { what: "three rows" });
    assert.deepEqual(await rowTitles(s.session), ["Уже сохранён", "План релиза", "Самый старый чат"]);
    assert.equal(await js(s.session, `return document.querySelector('[data-group="today"] h4, [data-group="today"] .chat-group__label')?.textContent`), "Сегодня");

    // Rename and pin the listed chat with the chat view's keys.
    assert.ok(await js(s.session, `document.querySelector('[data-chat-id="${LISTED}"] .chat-row__title').click(); return true;`));
    await chatKey(s.session, "KeyR");
    await shows(s.session, ".top-bar__rename");
    await js(s.session, `document.querySelector(".top-bar__rename").value = ""; return true;`);
    await s.session.type(".top-bar__rename", "План версии 2");
    await s.session.key("Enter");
    await chatKey(s.session, "KeyP");
    await waitFor(async () => (await rowTitles(s.session))[0] === "План версии 2", { what: "renamed and pinned first" });

    // Trash and restore the oldest chat by its row menu.
    const oldest = await js(s.session, `return [...document.querySelectorAll(".chat-row")].find((r) => r.textContent.includes("Самый старый чат")).dataset.chatId`);
    await js(s.session, `document.querySelector('[data-chat-id="${oldest}"] .chat-menu__button').click(); return true;`);
    assert.ok(await clickText(s.session, "[role=menuitem]", "Удалить"));
    await waitFor(async () => !(await rowTitles(s.session)).includes("Самый старый чат"), { what: "trashed" });
    assert.ok(await clickText(s.session, "button", "Корзина"));
    await js(s.session, `document.querySelector('[data-chat-id="${oldest}"] .chat-menu__button').click(); return true;`);
    assert.ok(await clickText(s.session, "[role=menuitem]", "Восстановить"));
    assert.ok(await clickText(s.session, "button", "Все чаты"));

    // Export twice.
    for (let i = 0; i < 2; i += 1) {
      await js(s.session, `document.querySelector(".top-bar__chat-actions .chat-menu__button").click(); return true;`);
      assert.ok(await clickText(s.session, "[role=menuitem]", "Поделиться"));
      assert.ok(await clickText(s.session, "[role=menuitem]", "Файлом Markdown в «Загрузки»"));
      const name = i === 0 ? "План версии 2.md" : "План версии 2 (2).md";
      await waitFor(() => existsSync(path.join(home.root, "Downloads", name)), { what: name, timeoutMs: 30000 });
    }
    const expected = "# План версии 2\n\n**Вы:**\n\nСоставь план\n\n---\n\n**Zendrik:**\n\nПлан готов.\n";
    assert.equal(readFileSync(path.join(home.root, "Downloads", "План версии 2.md"), "utf8"), expected);
    assert.equal(readFileSync(path.join(home.root, "Downloads", "План версии 2 (2).md"), "utf8"), expected);
    await s.stop();

    s = await openPanel(home);
    await waitFor(async () => (await rowTitles(s.session)).length === 3, { what: "rows after the restart" });
    assert.deepEqual(await rowTitles(s.session), ["План версии 2", "Уже сохранён", "Самый старый чат"]);
    assert.equal(await js(s.session, `return !!document.querySelector('[data-chat-id="${LISTED}"] .chat-row__pin')`), true);

    // Another account signed in sees none of them.
    await js(s.session, `localStorage.setItem("zendrik_desktop_state", JSON.stringify(arguments[0])); setTimeout(() => location.reload(), 0); return true;`,
      [{ ...STATE, user: { id: "u-2", email: "bob@example.test" } }]);
    await waitFor(() => js(s.session, `return !!document.querySelector(".chat-panel__empty")`), { what: "an empty panel", timeoutMs: 60000 });
    assert.deepEqual(await rowTitles(s.session), []);
    await s.stop();
  } finally {
    home.remove();
  }
});
