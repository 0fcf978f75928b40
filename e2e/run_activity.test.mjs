// A run's activity and the chat list in the real window: a run whose model
// gave the same call id in two steps shows each read with its own summary
// (the engine names each call by an id of its own); a run paused after the
// check of its action tells what the check found; a chat's failure dot is
// left out once the chat was read in the focused window, and stays out
// after a reload, while an unread chat keeps its dot.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { test } from "node:test";

import { activeWindow, mainWindow, run } from "./desktop.mjs";
import { standIn, useAccount } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const WAIT_MS = 60_000;
const RUN_CHAT = "chat-1700000000001-runids";
const READ_CHAT = "chat-1700000000002-readit";
const UNREAD_CHAT = "chat-1700000000003-unread";
const EXECUTOR = "e2e-run-activity";

const READ_TOOL = {
  id: "t-read",
  type: "function",
  function: { name: "project_read_file", parameters: { type: "object", properties: { path: { type: "string" } } } },
};

// One kernel request from the page, through both gates; its answer.
async function kernel(session, payload) {
  const answer = await session.invoke("agent_kernel_request", { payload });
  assert.equal(answer.ok, true, `${payload.command}: ${answer.error}`);
  return answer.value;
}

// The next open work item of `kind`, claimed by this test's executor.
async function claimed(session, scope, runId, kind) {
  const item = await waitFor(async () => {
    const { work } = await kernel(session, { command: "Work", scope, runId, executorId: EXECUTOR });
    return work.find((entry) => entry.kind === kind) ?? null;
  }, { what: `the run's ${kind} work`, timeoutMs: WAIT_MS });
  assert.deepEqual(await kernel(session, { command: "Claim", scope, workId: item.id, executorId: EXECUTOR }), { claimed: true });
  return item;
}

// A foreground run of the chat whose model calls project_read_file twice,
// with the same call id each time, then answers; the test plays its executor.
async function runWithRepeatedIds(session, scope) {
  const run = await kernel(session, {
    command: "Start", scope, commandId: `cmd-${RUN_CHAT}`, chatId: RUN_CHAT,
    request: {
      text: "прочитай", messages: [], tools: [READ_TOOL],
      toolRoutes: [{ id: "t-read", serverId: "zendrik-project", name: "project_read_file" }],
      binding: { model: "m", provider: "p" }, assistantId: "asst-run", storageKey: "k",
    },
    config: { modelId: "m", profile: {}, allowedTools: [], maxSteps: 6 },
  });
  const operations = [];
  for (const [file, text] of [["a.txt", "текст a"], ["b.txt", "текст b"]]) {
    const step = await claimed(session, scope, run.id, "model");
    await kernel(session, {
      command: "Complete", scope, workId: step.id, executorId: EXECUTOR,
      result: { text: "", finishReason: "tool_calls", toolCalls: [{ id: "call_0", name: "project_read_file", arguments: { path: file } }] },
    });
    const read = await claimed(session, scope, run.id, "tool");
    operations.push(read.operation.id);
    await kernel(session, { command: "Complete", scope, workId: read.id, executorId: EXECUTOR, result: { status: "succeeded", data: text } });
  }
  const last = await claimed(session, scope, run.id, "model");
  await kernel(session, { command: "Complete", scope, workId: last.id, executorId: EXECUTOR, result: { text: "Прочитал оба.", finishReason: "stop", toolCalls: [] } });
  await waitFor(async () => (await kernel(session, { command: "Snapshot", scope, runId: run.id })).state === "completed", {
    what: "the run completed", timeoutMs: WAIT_MS,
  });
  return operations;
}

const dot = (session, chatId) =>
  session.execute("return document.querySelector(`[data-chat-id='${arguments[0]}'] .chat-row__dot`)?.dataset.state ?? null;", [chatId]);

async function openChat(session, chatId) {
  await session.execute("document.querySelector(`.chat-row[data-chat-id='${arguments[0]}'] .chat-row__title`).click(); return true;", [chatId]);
  await waitFor(() => session.execute("return !!document.querySelector(`.chat-view[data-chat-id='${arguments[0]}'] .chat-message--assistant`);", [chatId]), {
    what: `the chat ${chatId} open`, timeoutMs: WAIT_MS,
  });
}

test("a run's reads keep their own summaries, a checked run tells what was found, and a read chat's failure is left out", async () => {
  await standIn("window-manager");
  const { session, user } = await useAccount("activity");
  const scope = { accountId: user.id, workspaceId: "desktop" };
  const now = Date.now();

  const operations = await runWithRepeatedIds(session, scope);
  assert.equal(new Set(operations).size, 2, "the engine named each call by an id of its own");

  const failedReply = (id) => ({
    id, role: "assistant", content: "Запись файла.", timestamp: now - 1000, isError: true, errorMessage: "Сбой",
    agentRun: { engine: "zendrik-kernel-v1", runId: `run-${id}`, state: "paused", interruption: { id: "int-1", reason: "reconciled", outcome: "changed" } },
  });
  const chats = [
    [RUN_CHAT, "Два чтения", null, [{ id: "user-1", role: "user", content: "прочитай", timestamp: now - 3000 }, { id: "asst-run", role: "assistant", content: "", timestamp: now - 2000 }]],
    [READ_CHAT, "Прочитанный сбой", "failed", [{ id: "user-2", role: "user", content: "запиши", timestamp: now - 2000 }, failedReply("asst-2")]],
    [UNREAD_CHAT, "Непрочитанный сбой", "failed", [{ id: "user-3", role: "user", content: "запиши", timestamp: now - 2000 }, failedReply("asst-3")]],
  ];
  for (const [chatId, , , messages] of chats) {
    assert.deepEqual(await session.invoke("chat_store_write", { account: user.id, chatId, messages }), { ok: true, value: true });
  }
  const sessions = chats.map(([id, title, state], i) => ({ id, title, state, createdAt: now - 5000 + i, updatedAt: now - 1000 + i }));
  // The run's chat has a model chosen: a chat reads its saved runs with its provider's engine.
  await session.execute(
    `localStorage.setItem("zendrik_desktop_chat_sessions_v1:" + arguments[0], JSON.stringify({ activeChatId: null, sessions: arguments[1] }));
     localStorage.setItem("zendrik-desktop.chat-preferences." + encodeURIComponent(arguments[0]) + "/" + encodeURIComponent(arguments[2]), JSON.stringify({ modelId: "kavorent:e2e-model" }));
     window.__activityReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    [user.id, sessions, RUN_CHAT],
  );
  await waitFor(async () => !(await session.execute("return window.__activityReload === true;")) && (await dot(session, READ_CHAT)) === "failed", {
    what: "the failure dots of the list", timeoutMs: WAIT_MS,
  });
  assert.equal(await dot(session, UNREAD_CHAT), "failed");

  // The window has the focus, so an open chat is read.
  const id = await waitFor(() => mainWindow(), { what: "the main window shown" });
  run("xdotool", ["windowactivate", "--sync", id]);
  await waitFor(async () => activeWindow() === id && (await session.execute("return document.hasFocus();")), {
    what: "the window active and its page focused", timeoutMs: WAIT_MS,
  });

  // Each read of the run shows its own summary.
  await openChat(session, RUN_CHAT);
  const summaries = await waitFor(async () => {
    const found = await session.execute(
      "return [...document.querySelectorAll(`.chat-view[data-chat-id='${arguments[0]}'] .activity-row[data-kind='read'] .activity-row__section`)].map((s) => s.textContent);",
      [RUN_CHAT],
    );
    return found.length === 2 ? found : null;
  }, { what: "the two read rows", timeoutMs: WAIT_MS });
  assert.ok(summaries[0].includes("Получен текст из a.txt."), summaries[0]);
  assert.ok(summaries[1].includes("Получен текст из b.txt."), summaries[1]);

  // The paused run tells what the check found; the chat, read, loses its dot.
  await openChat(session, READ_CHAT);
  const line = await waitFor(
    () => session.execute("return document.querySelector(`.chat-view[data-chat-id='${arguments[0]}'] .run-line__state`)?.textContent ?? null;", [READ_CHAT]),
    { what: "the run line", timeoutMs: WAIT_MS },
  );
  assert.equal(line, "Изменение подтверждено. Можно продолжить сохранённую задачу.");
  await waitFor(async () => (await dot(session, READ_CHAT)) === null, { what: "the read chat's dot left out", timeoutMs: WAIT_MS });
  assert.equal(await dot(session, UNREAD_CHAT), "failed", "a chat not read keeps its dot");

  // The seen marker outlives the page.
  await session.execute("window.__activityReload = true; setTimeout(() => location.reload(), 0); return true;");
  await waitFor(async () => !(await session.execute("return window.__activityReload === true;")) && (await dot(session, UNREAD_CHAT)) === "failed", {
    what: "the list after a reload", timeoutMs: WAIT_MS,
  });
  assert.equal(await dot(session, READ_CHAT), null);
});
