// Tools the engine performs itself, in the real window, with the runtime
// stand-in as the chat's model behind a loopback relay and the stand-in
// engine recording what it receives (one program start for all):
// - a file named by its absolute path in the user's message becomes a
//   source of the run, and a later step of that run reads it through
//   source_read: the engine performs the read, the interface only relays;
// - in a chat without a project, a document attached in the composer is
//   written to the chat's own workspace and named as the run's source, and
//   the engine's source_list shows it available (not refused as private);
// - a tool result of about 40,000 characters is stored by the engine under
//   the run's results, the model gets its preview, the run's results are
//   pinned from "Хранение результатов", and a later model call of the same
//   run pages the rest back through zendrik_read_result;
// - every reply raises one notice, and a failed reply's error reaches the
//   desktop's notification server;
// - in "Вручную", a full replace of a project file the run never read is
//   read by the engine before it asks, so "Применить" applies it; until the
//   user applies it the reply says it waits for permission, not that it
//   writes or changed a file.
//
// The stand-in model calls a tool only when the newest user message is
// "tool:<name> <json>", so a later step of the same run is asked for by a
// steer typed while a slow answer streams (token-delay-ms), then
// "Остановить" and "Продолжай": the resumed step answers the steer.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// runtime stand-in.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { activeWindow, mainWindow, run } from "./desktop.mjs";
import { writeDocx } from "./support/docx.mjs";
import { startNotificationServer } from "./notification_server.mjs";
import {
  clickAction,
  engineRun,
  messageTexts,
  openNewChat,
  openProjectChat,
  startChatApp,
  typeAndEnter,
  WAIT_MS,
  waitForIdle,
  waitForReply,
} from "./support/chat.mjs";
import { activityLabels, approvalDialog, chooseAccessMode } from "./main-road/ui.mjs";
import { Session, waitFor } from "./webdriver.mjs";

const ACCOUNT = "u-engine-tools-e2e";
const SCOPE = { accountId: ACCOUNT, workspaceId: "desktop" };
const NOTICES_KEY = `zendrik-desktop.notifications.v1:${ACCOUNT}`;
// Each streamed token of a slow answer waits this long: the echo made slow
// here streams for over a minute, the long result's answer for hours; a
// steer and a stop take far less, even on a busy machine.
const SLOW = "token-delay-ms:5000\n";
const PREVIEW_MARKER = /\n\[Предпросмотр, не полный результат: (\d+) chars; zendrik_read_result: operationId=("(?:[^"\\]|\\.)*"), offset=(\d+); no replay\.\]$/;

let app;
let notifications;

// "src_" + the 32-bit FNV-1a hash of the path, one step per code point.
function sourceId(text) {
  let hash = 2166136261;
  for (const character of text) {
    hash ^= character.codePointAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `src_${hash.toString(16)}`;
}

before(async () => {
  notifications = await startNotificationServer();
  app = await startChatApp({ account: ACCOUNT });
});

after(async () => {
  await app?.stop();
  await notifications?.stop();
});

// The last reply's activity rows: label and everything the row shows.
const activityRows = (session) =>
  session.execute(
    `const last = [...document.querySelectorAll(".chat-view .chat-message--assistant")].at(-1);
     if (!last) return [];
     return [...last.querySelectorAll(".activity-row")].map((row) => ({
       label: row.querySelector(".activity-row__label")?.textContent.trim() ?? "",
       text: row.textContent,
     }));`,
  );
const activityShows = (session, label) =>
  waitFor(async () => (await activityRows(session)).some((row) => row.label === label), { what: `«${label}» in the reply`, timeoutMs: WAIT_MS });

// The chat model's requests through the relay, in order, with their bodies.
const modelRequests = () =>
  app.relay.requests.filter((r) => r.path.endsWith("/chat/completions")).map((r) => ({ seen: r, body: JSON.parse(r.body) }));

// Asks for the next step of the run that streams now: `steer` is typed
// while the answer streams slowly, the run is stopped, and "Продолжай"
// resumes it at full speed, so the resumed step answers the steer. Resolves
// with the run's id once the continued reply has ended.
async function steerThenContinue(session, steer, { whilePaused = async () => undefined } = {}) {
  const steers = app.payloads("Steer").length;
  await typeAndEnter(session, steer);
  await activityShows(session, "Уточнение задачи");
  const sent = app.payloads("Steer").slice(steers);
  assert.deepEqual(sent.map((p) => p.text), [steer]);
  const runId = sent[0].runId;
  // Every text the run's line shows from the click on, in order.
  await session.execute(
    `window.__runLineTexts = [];
     window.__runLineObserver?.disconnect();
     window.__runLineObserver = new MutationObserver(() => {
       for (const line of document.querySelectorAll(".chat-view .run-line__state")) {
         if (window.__runLineTexts.at(-1) !== line.textContent) window.__runLineTexts.push(line.textContent);
       }
     });
     window.__runLineObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
     return true;`,
  );
  await clickAction(session, "Остановить");
  await waitForIdle(session);
  assert.equal((await engineRun(session, ACCOUNT, runId)).state, "paused");
  // The line told the pause on its way before the paused run's own words.
  const lineTexts = await waitFor(async () => {
    const texts = await session.execute("return window.__runLineTexts;");
    return texts.includes("Остановлено: по вашему запросу") ? texts : null;
  }, { what: "the paused run's line", timeoutMs: WAIT_MS });
  await session.execute("window.__runLineObserver.disconnect(); return true;");
  assert.ok(lineTexts.indexOf("Останавливаем работу") >= 0, JSON.stringify(lineTexts));
  assert.ok(lineTexts.indexOf("Останавливаем работу") < lineTexts.lastIndexOf("Остановлено: по вашему запросу"), JSON.stringify(lineTexts));
  await whilePaused(runId);
  app.runtime.setMode("");
  await typeAndEnter(session, "Продолжай");
  await waitFor(async () => (await engineRun(session, ACCOUNT, runId)).state === "completed", { what: "the continued run to complete", timeoutMs: WAIT_MS });
  await waitForIdle(session);
  return runId;
}

// The page's notice list (newest first) for one chat.
const noticesOf = async (session, chatId) =>
  ((await session.execute("return JSON.parse(localStorage.getItem(arguments[0]) || 'null');", [NOTICES_KEY]))?.items ?? []).filter(
    (item) => item.chatId === chatId,
  );
const noticesReach = (session, chatId, count) =>
  waitFor(async () => {
    const items = await noticesOf(session, chatId);
    return items.length >= count ? items : null;
  }, { what: `${count} notice(s) of the chat`, timeoutMs: WAIT_MS });

test("a file named by its absolute path is granted to the run and read through source_read by the engine", async () => {
  const { session } = app;
  const folder = path.join(realpathSync(app.home.root), "notes");
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, "source.txt");
  const content = "Источник вне проекта.\nВторая строка источника.\n";
  writeFileSync(file, content);
  const id = sourceId(file);

  const chatId = await openProjectChat(session);
  const starts = app.payloads("Start").length;
  app.runtime.setMode(SLOW);
  // Words enough that the echo streams for minutes.
  await typeAndEnter(session, `Прочитай файл ${file} и перескажи его коротко по пунктам, не пропуская ни одной строки`);
  await waitFor(() => modelRequests().find((r) => r.body.messages.at(-1).content.startsWith("Прочитай файл") && r.seen.answer.includes("echo:")), {
    what: "the first token of the slow answer",
    timeoutMs: WAIT_MS,
  });
  // Start carries the source with its id, and the new run is told about it.
  const start = app.payloads("Start").slice(starts);
  assert.equal(start.length, 1, JSON.stringify(start.map((p) => p.chatId)));
  assert.deepEqual(start[0].request.sourcePaths, [{ id, path: file }]);
  assert.ok(start[0].request.messages.some((m) => m.role === "system" && m.content.includes(JSON.stringify([{ id, path: file }]))));

  const runId = await steerThenContinue(session, `tool:source_read ${JSON.stringify({ sourceId: id, path: "source.txt" })}`);

  // The interface claimed the item and relayed it; the engine read the file
  // through the host and the model got its text.
  const work = app.payloads("ReadSource");
  assert.equal(work.length, 1, JSON.stringify(work));
  assert.deepEqual(app.payloads("Claim").filter((p) => p.workId === work[0].workId).map((p) => p.executorId), [work[0].executorId]);
  assert.equal(app.payloads("Complete").filter((p) => p.workId === work[0].workId).length, 1);
  const hostReads = readFileSync(path.join(app.engineFolder, "native-replies.jsonl"), "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line).result)
    .filter((result) => result?.content === content);
  assert.equal(hostReads.length, 1);
  assert.equal(hostReads[0].sha256, crypto.createHash("sha256").update(content).digest("hex"));
  const toolMessage = modelRequests().at(-1).body.messages.at(-1);
  assert.equal(toolMessage.role, "tool");
  assert.ok(toolMessage.content.includes("Источник вне проекта."), toolMessage.content);

  const run = await engineRun(session, ACCOUNT, runId);
  const receipt = run.turns.flatMap((turn) => turn.steps).find((step) => step.kind === "tool")?.receipt;
  assert.equal(receipt?.status, "succeeded", JSON.stringify(receipt));
  const rows = await activityRows(session);
  const read = rows.find((row) => row.label === "Прочитал документ");
  assert.ok(read, JSON.stringify(rows));
  assert.ok(read.text.includes("Получен текст из source.txt."), read.text);
  // One reply, one notice: the stop raised none, the finished run one.
  const notices = await noticesReach(session, chatId, 1);
  assert.deepEqual(notices.map((n) => n.kind), ["complete"]);
});

test("in a chat without a project an attached document is its run's source, listed available by source_list, not private", async () => {
  const { session } = app;
  const file = path.join(realpathSync(app.home.root), "вложение.docx");
  writeDocx(file, ["Вложение чата без проекта."]);

  await openNewChat(session);
  // The file chooser's answer, given to the composer's file input.
  await session.type('input[type="file"][data-testid="composer-files"]', file);
  await waitFor(
    () => session.execute(`return [...document.querySelectorAll(".composer-attachments li")].some((li) => li.textContent.includes("вложение.docx"));`),
    { what: "the document among the attachments", timeoutMs: WAIT_MS },
  );
  const starts = app.payloads("Start").length;
  app.runtime.setMode(SLOW);
  const question = "Перескажи вложение коротко по пунктам, не пропуская ни одной его строки";
  await typeAndEnter(session, question);
  await waitFor(() => modelRequests().find((r) => r.body.messages.at(-1).content.includes(question) && r.seen.answer.includes("echo:")), {
    what: "the first token of the slow answer",
    timeoutMs: WAIT_MS,
  });
  // The run works in the chat's own workspace in the data folder, and the
  // document's original written there is named as its source.
  const [start] = app.payloads("Start").slice(starts);
  const workspace = start.request.binding.cwd;
  assert.ok(workspace.includes(`${path.sep}chat-workspaces${path.sep}`), workspace);
  const attached = start.request.sourcePaths.find((entry) => entry.path.endsWith("-вложение.docx"));
  assert.ok(attached?.path.startsWith(`${workspace}${path.sep}attachments${path.sep}`), JSON.stringify(start.request.sourcePaths));
  assert.equal(attached.id, sourceId(attached.path));
  assert.deepEqual(readFileSync(attached.path), readFileSync(file));

  const runId = await steerThenContinue(session, "tool:source_list {}");

  // The engine listed the run's sources: the attachment is available to it.
  const run = await engineRun(session, ACCOUNT, runId);
  const receipt = run.turns.flatMap((turn) => turn.steps).find((step) => step.kind === "tool")?.receipt;
  assert.equal(receipt?.status, "succeeded", JSON.stringify(receipt));
  const toolMessage = modelRequests().at(-1).body.messages.at(-1);
  assert.equal(toolMessage.role, "tool");
  const listed = JSON.parse(toolMessage.content).sources.find((source) => source.id === attached.id);
  assert.deepEqual([listed?.status, listed?.path, listed?.kind], ["available", attached.path, "file"], toolMessage.content);
  assert.ok(!toolMessage.content.includes("source_private"), toolMessage.content);
});

test("a 40,000-character result is stored by the engine, pinned from «Хранение результатов» and paged back through zendrik_read_result", async () => {
  const { session } = app;
  // Lines of short words, so that an answer repeating the preview has
  // thousands of tokens; the last line marks the end.
  const line = (n) => `строка ${String(n).padStart(4, "0")} слово слово слово слово слово слово слово слово слово\n`;
  const end = "конец файла\n";
  let content = "";
  for (let n = 1; content.length + line(n).length + end.length <= 40000; n += 1) content += line(n);
  content += " ".repeat(40000 - content.length - end.length) + end;
  assert.equal(content.length, 40000);
  writeFileSync(path.join(app.project, "big.txt"), content);

  const chatId = await openProjectChat(session);
  app.runtime.setMode(SLOW);
  await typeAndEnter(session, `tool:project_read_file ${JSON.stringify({ path: "big.txt" })}`);
  // The step after the read gets the preview and streams it back slowly.
  const second = await waitFor(
    () => modelRequests().find((r) => r.body.messages.at(-1).role === "tool" && PREVIEW_MARKER.test(r.body.messages.at(-1).content) && r.seen.answer.includes("tool")),
    { what: "the model's step after the long result", timeoutMs: WAIT_MS },
  );
  const preview = second.body.messages.at(-1).content;
  const [, total, operationText, offsetText] = PREVIEW_MARKER.exec(preview);
  const operationId = JSON.parse(operationText);
  const offset = Number(offsetText);
  assert.equal(offset, 16384);
  assert.equal(preview.indexOf("\n[Предпросмотр"), offset);
  assert.ok(Number(total) > 40000, total);

  let stored = null;
  const runId = await steerThenContinue(session, `tool:zendrik_read_result ${JSON.stringify({ operationId, offset })}`, {
    whilePaused: async (runId) => {
      // The whole output lies in the run's results, as its text part.
      assert.match(operationId, /^[A-Za-z0-9_-]+$/);
      const part = path.join(app.engineFolder, "runs", runId, "results", `${operationId}.text-0.json`);
      assert.ok(existsSync(part), part);
      stored = JSON.parse(readFileSync(part, "utf8"));
      assert.equal(stored.text.length, Number(total));
      assert.ok(stored.text.includes("конец файла"), "the stored text runs to the file's end");
      assert.equal(preview.slice(0, offset), stored.text.slice(0, offset));
      const snapshot = await engineRun(session, ACCOUNT, runId);
      const step = snapshot.turns.flatMap((turn) => turn.steps).find((s) => s.kind === "tool" && s.callId === operationId);
      assert.deepEqual(step?.outputReference, { version: 1, operationId, characters: Number(total) });

      // "Хранение результатов" under the chat's one reply pins this run's
      // results.
      await session.click(`//div[contains(@class,"chat-view")]//button[contains(@class,"run-line__link") and normalize-space(.)="Хранение результатов"]`);
      const dialog = '//div[@role="dialog" and @aria-label="Хранение результатов"]';
      await waitFor(() => session.execute(`return document.querySelector('[role=dialog][aria-label="Хранение результатов"] dl')?.textContent ?? null;`), {
        what: "the storage figures",
        timeoutMs: WAIT_MS,
      });
      await session.click(`${dialog}//button[normalize-space(.)="Закрепить результаты этой задачи"]`);
      await waitFor(
        () =>
          session.execute(
            `const buttons = [...document.querySelectorAll('[role=dialog][aria-label="Хранение результатов"] button')];
             const by = (text) => buttons.find((b) => b.textContent.trim() === text);
             return by("Закрепить результаты этой задачи")?.disabled === true && by("Снять закрепление")?.disabled === false;`,
          ),
        { what: "the results shown as pinned", timeoutMs: WAIT_MS },
      );
      assert.deepEqual(app.payloads("PinResults").map((p) => [p.runId, p.pinned]), [[runId, true]]);
      const storage = await session.invoke("agent_kernel_request", { payload: { command: "ResultStorage", scope: SCOPE } });
      assert.ok(storage.ok && storage.value.pinnedRuns.includes(runId), JSON.stringify(storage));
      assert.ok(storage.value.primary.usedBlocks >= 1, JSON.stringify(storage.value));
      await session.click(`${dialog}//button[normalize-space(.)="Закрыть"]`);
    },
  });

  // The resumed step called the journal tool; the model got the next page.
  const page = JSON.parse(modelRequests().at(-1).body.messages.at(-1).content);
  assert.deepEqual(
    { ...page, text: undefined },
    { offset, totalCharacters: stored.text.length, text: undefined, nextOffset: offset + 16384, complete: false },
  );
  assert.equal(page.text, stored.text.slice(offset, offset + 16384));
  const snapshot = await engineRun(session, ACCOUNT, runId);
  const steps = snapshot.turns.flatMap((turn) => turn.steps);
  const calls = steps.filter((s) => s.kind === "model").flatMap((s) => s.toolCalls.map((c) => c.name));
  assert.deepEqual(calls, ["project_read_file", "zendrik_read_result"]);
  // A page of the journal is never stored again.
  assert.equal(steps.filter((s) => s.kind === "tool" && s.outputReference).length, 1);
  await waitForReply(session, (text) => text.includes("tool result:"), "the reply with the page");
  // Each call keeps its row; the stored read tells no summary of a text
  // the model saw only in part.
  const rows = await activityRows(session);
  const read = rows.find((row) => row.label === "Прочитал");
  assert.ok(read?.text.includes("big.txt"), JSON.stringify(rows.map((row) => row.label)));
  assert.ok(!read.text.includes("Получен текст"), read.text.slice(0, 300));
  assert.equal(rows.filter((row) => row.label !== "Уточнение задачи").length, 2, JSON.stringify(rows.map((row) => row.label)));
  assert.deepEqual((await noticesReach(session, chatId, 1)).map((n) => n.kind), ["complete"]);
});

test("each reply raises one notice, and a failed reply's error reaches the notification server", async () => {
  const { session } = app;
  const chatId = await openProjectChat(session);
  // A finished answer is only listed while the window has the focus: make
  // it the active window first (a busy window manager may not have given it
  // the focus yet) and wait until the page has it.
  const id = await waitFor(() => mainWindow(), { what: "the main window shown" });
  run("xdotool", ["windowactivate", "--sync", id]);
  await waitFor(async () => activeWindow() === id && (await session.execute("return document.hasFocus();")), {
    what: "the window active and its page focused",
  });
  const before = (await notifications.ask("notifications")).notifications.length;
  await typeAndEnter(session, "Привет");
  await waitForReply(session, (text) => text.includes("echo: Привет"), "the answer");
  await waitForIdle(session);
  const [done] = await noticesReach(session, chatId, 1);
  assert.equal(done.kind, "complete");
  assert.equal(done.body, "Готово: echo: Привет");
  assert.equal(done.id.split(":")[1], chatId);

  app.relay.chatStatus = 500;
  try {
    await typeAndEnter(session, "Ещё раз");
    const reply = await waitForReply(session, (text) => text.includes("Ошибка: "), "the failed reply");
    await waitForIdle(session);
    const notices = await noticesReach(session, chatId, 2);
    assert.deepEqual(notices.map((n) => n.kind), ["error", "complete"]);
    const [failed] = notices;
    assert.match(failed.body, /^Ошибка: \S/);
    assert.ok(reply.includes(failed.body.slice("Ошибка: ".length)), `${reply} / ${failed.body}`);
    // The notice list titles each notice by its kind.
    assert.deepEqual(notices.map((n) => n.title), ["Не удалось получить ответ", "Ответ готов"]);
    // Errors are sent even while the window has the focus.
    const sent = await waitFor(async () => {
      const all = (await notifications.ask("notifications")).notifications.slice(before);
      return all.find((n) => n.body === failed.body) ?? null;
    }, { what: "the error's desktop notification", timeoutMs: WAIT_MS });
    // The desktop notification is titled by the chat, named after its
    // first message.
    assert.equal(sent.summary, "Привет");
    assert.equal(sent.app, "Zendrik Desktop");
    // The answer before it was only listed: the window has the focus.
    assert.equal(await session.execute("return document.hasFocus();"), true);
    const desktop = (await notifications.ask("notifications")).notifications.slice(before);
    assert.deepEqual(desktop.map((n) => n.body), [failed.body]);
  } finally {
    app.relay.chatStatus = null;
  }
  assert.deepEqual(await messageTexts(session, "user"), ["Привет", "Ещё раз"]);
});

// Runs last: the chat's "Вручную" mode makes project writes ask.
test("a write of a file the run never read waits for «Применить», then applies, and the reply follows the approval", async () => {
  const { session } = app;
  await openProjectChat(session);
  await chooseAccessMode(session, "Вручную");
  const file = path.join(app.project, "notes.md");
  writeFileSync(file, "старая строка\n");
  const content = "новая строка\nвторая строка\n";
  const writesBefore = app.payloads("WriteFile").length;
  await typeAndEnter(session, `tool:project_write_file ${JSON.stringify({ path: "notes.md", content })}`);

  const dialog = await approvalDialog(session, "fileChange");
  assert.ok(dialog.buttons.includes("Применить"), JSON.stringify(dialog.buttons));
  const asking = await waitFor(async () => {
    const labels = await activityLabels(session);
    return labels.includes("Ожидает вашего разрешения") ? labels : null;
  }, { what: "the write waiting for permission in the reply", timeoutMs: WAIT_MS });
  assert.ok(!asking.some((label) => /Записывает|Записал|Изменён/.test(label)), JSON.stringify(asking));
  assert.equal(readFileSync(file, "utf8"), "старая строка\n", "nothing is written before «Применить»");
  assert.equal(app.payloads("WriteFile").length, writesBefore);

  await session.click(Session.button("Применить"));
  const reply = await waitForReply(session, (text) => text.includes("tool result:"), "the model's answer after the write");
  await waitForIdle(session);
  assert.equal(readFileSync(file, "utf8"), content, reply);
  assert.equal(app.payloads("WriteFile").length, writesBefore + 1);
  const written = await waitFor(async () => {
    const labels = await activityLabels(session);
    return labels.includes("Записал") ? labels : null;
  }, { what: "the finished write in the reply", timeoutMs: WAIT_MS });
  assert.ok(written.some((label) => label.startsWith("Изменён 1 файл")), JSON.stringify(written));
  assert.ok(!written.includes("Ожидает вашего разрешения"), JSON.stringify(written));
  const counts = await session.execute(
    `const row = [...document.querySelectorAll(".chat-view .chat-message--assistant")].at(-1)?.querySelector(".file-changes");
     return row ? [row.querySelector(".file-changes__added")?.textContent, row.querySelector(".file-changes__removed")?.textContent] : null;`,
  );
  assert.deepEqual(counts, ["+2", "−1"]);
});
