// The agent turn of a chat in the real window (support/suite.mjs):
// - a new task recalls an earlier chat of the account that speaks of the
//   same things: the run's Start carries the memory block with that chat's
//   reference, found by the native memory search;
// - limits chosen in "Лимиты задачи" for the chat's next tasks go with the
//   next run's Start;
// - in English a finished reply's work fold, its closing line and its usage
//   line read with English durations and counts.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program, or
// by itself under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY
// names the program.
import assert from "node:assert/strict";
import { test } from "node:test";

import { FIELD, recordedPayloads, typeAndEnter } from "./support/chat.mjs";
import { useAccount } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const WAIT_MS = 60000;
const SETTINGS = "zendrik_desktop_settings_v1";

// Lists `chats` ({id, title}) in the account's chat list, merges `settings`
// into the settings record, chooses `model`, and reloads the page; resolves
// when the reloaded page lists the chats.
async function seedChats(session, account, chats, { settings = {}, model = null } = {}) {
  const now = Date.now();
  const sessions = chats.map(({ id, title }, i) => ({ id, title, createdAt: now - 1000 * (i + 1), updatedAt: now - 1000 * (i + 1) }));
  await session.execute(
    `const [key, sessions, settingsKey, settings, model] = arguments;
     localStorage.setItem(key, JSON.stringify({ activeChatId: null, sessions }));
     const stored = JSON.parse(localStorage.getItem(settingsKey) || "{}");
     for (const [section, fields] of Object.entries(settings)) stored[section] = { ...(stored[section] || {}), ...fields };
     localStorage.setItem(settingsKey, JSON.stringify(stored));
     if (model !== null) localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify(model));
     window.__beforeReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    [`zendrik_desktop_chat_sessions_v1:${account}`, sessions, SETTINGS, settings, model],
  );
  const rows = chats.map(({ id }) => `.chat-row[data-chat-id="${id}"]`);
  await waitFor(() => session.execute("return !window.__beforeReload && arguments[0].every((row) => !!document.querySelector(row));", [rows]), {
    what: "the reloaded chat list",
    timeoutMs: WAIT_MS,
  });
}

async function writeChat(session, account, chatId, messages) {
  const stored = await session.invoke("chat_store_write", { account, chatId, messages });
  assert.deepEqual(stored, { ok: true, value: true });
}

test("a new task recalls the account's earlier chat on the same subject, and the run's Start carries it", async () => {
  const { session, user, engineFolder } = await useAccount("chat-recall");
  const earlier = "chat-1700000000101-recall";
  const now = Date.now();
  await writeChat(session, user.id, earlier, [
    { id: "user-1", role: "user", content: "Как навести телескоп на квазар в созвездии Девы?", timestamp: now - 9000 },
    { id: "asst-2", role: "assistant", content: "Квазар 3C 273 в Деве: телескоп наводят по звёздам-ориентирам.", timestamp: now - 8000 },
  ]);
  // The runtime's address refuses: the run starts and its model step fails,
  // which is all this test needs of it.
  await seedChats(session, user.id, [{ id: earlier, title: "Квазары" }], {
    settings: { memory: { searchChats: true }, runtime: { baseUrl: "http://127.0.0.1:9" } },
    model: "stand-in-echo-1b",
  });
  await session.find(FIELD, { timeoutMs: WAIT_MS });
  const starts = recordedPayloads(engineFolder).filter((p) => p.command === "Start").length;
  const text = "Куда навести телескоп, чтобы увидеть квазар этой ночью?";
  await typeAndEnter(session, text);

  const start = await waitFor(() => recordedPayloads(engineFolder).filter((p) => p.command === "Start")[starts] ?? null, {
    what: "the run's Start",
    timeoutMs: WAIT_MS,
  });
  const messages = start.request.messages;
  const block = messages.find((m) => m.role === "system" && m.content.startsWith("Контекст из памяти Zendrik"));
  assert.ok(block, JSON.stringify(messages.map((m) => m.content.slice(0, 40))));
  assert.match(block.content, /\nИз архива \(чаты, заметки, доски\):\n/);
  assert.match(block.content, new RegExp(`\\[chat:${earlier}#\\d+\\] чат «Квазары»`));
  // The block comes right before the user's message.
  assert.equal(messages.at(-1).content, text);
  assert.equal(messages.at(-2), block);
});

test("the limits chosen for the chat's next tasks go with its next run", async () => {
  const { session, user, engineFolder } = await useAccount("chat-limits");
  const earlier = "chat-1700000000103-limits";
  await writeChat(session, user.id, earlier, [{ id: "user-1", role: "user", content: "Первая задача", timestamp: Date.now() - 9000 }]);
  await seedChats(session, user.id, [{ id: earlier, title: "Лимиты" }], {
    settings: { runtime: { baseUrl: "http://127.0.0.1:9" } },
    model: "stand-in-echo-1b",
  });
  await session.find(FIELD, { timeoutMs: WAIT_MS });
  await session.click('//div[contains(@class,"chat-view")]//button[normalize-space(.)="Лимиты задачи"]');
  await session.find('//div[@role="dialog"][contains(., "Лимиты следующих задач")]', { timeoutMs: WAIT_MS });
  await session.click('//div[@role="dialog"]//button[normalize-space(.)="Длительная задача"]');
  await session.click('//div[@role="dialog"]//button[normalize-space(.)="Сохранить"]');
  await waitFor(() => session.execute("return !document.querySelector('[role=\"dialog\"]');"), { what: "the dialog closed", timeoutMs: WAIT_MS });

  const starts = recordedPayloads(engineFolder).filter((p) => p.command === "Start").length;
  await typeAndEnter(session, "Длинная задача с большими лимитами");
  const start = await waitFor(() => recordedPayloads(engineFolder).filter((p) => p.command === "Start")[starts] ?? null, {
    what: "the run's Start",
    timeoutMs: WAIT_MS,
  });
  const budget = start.config.executionBudget;
  assert.deepEqual([budget.profile, budget.modelRequests, budget.httpAttempts, budget.activeMs, budget.totalTokens], ["long-v2", 256, 768, 480 * 60_000, 32_000_000]);
});

test("in English a finished reply's work fold, closing line and usage line read in English", async () => {
  const { session, user } = await useAccount("chat-english");
  const chatId = "chat-1700000000102-englsh";
  const item = (id, status) => `<zendrik-exec>${JSON.stringify({ id, kind: "tool", command: "project_read_file", status })}</zendrik-exec>`;
  const usage = (tokens) => `<zendrik-usage>${JSON.stringify({ outputTokens: tokens })}</zendrik-usage>`;
  await writeChat(session, user.id, chatId, [
    { id: "user-1", role: "user", content: "Прочитай файлы", timestamp: Date.now() - 9000 },
    {
      id: "asst-2",
      role: "assistant",
      content: `${item("a", "completed")}Прочитал первый.${item("b", "failed")}Итог${usage(345)}${usage(5)}`,
      timestamp: Date.now() - 8000,
      duration: 185,
      isError: true,
      errorMessage: "нет доступа",
    },
  ]);
  await seedChats(session, user.id, [{ id: chatId, title: "Файлы" }]);
  await session.click(`.chat-row[data-chat-id="${chatId}"] .chat-row__title`);
  await session.find(".chat-view .chat-work summary", { timeoutMs: WAIT_MS });

  await session.execute("document.querySelector('.language-switch').click(); return true;");
  const shown = () =>
    session.execute(`const q = (s) => document.querySelector(".chat-view " + s)?.textContent ?? null;
       return [q(".chat-work summary"), q(".chat-work__closing"), q(".chat-message__usage")];`);
  try {
    const texts = await waitFor(async () => {
      const now = await shown();
      return now[0]?.startsWith("Worked") ? now : null;
    }, { what: "the English fold", timeoutMs: WAIT_MS });
    assert.deepEqual(texts, ["Worked 3 min 5 s · with an error", "The work broke off after 3 min 5 s · Errors: 1", "3 min 5 s · 350 tokens · 2 model calls"]);
  } finally {
    await session.execute("if (document.documentElement.lang === 'en') document.querySelector('.language-switch').click(); return true;");
  }
});
