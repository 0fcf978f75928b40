// The open chat's turn in the real window, with the runtime stand-in as the
// chat's model and a project with a working folder, the composer driven by
// keyboard and clicks:
// - a "think:" message streams the model's reasoning, and the finished
//   reply shows it as "Размышлял" beside the answer;
// - while the model streams slowly (token-delay-ms), text typed and sent
//   with Enter steers the run and shows as "Уточнение задачи";
//   "Остановить" pauses the run, and "Продолжай" resumes it to the end;
// - in the "Вручную" mode a model's project_write_file asks in the
//   file-change dialog with its diff; "Применить" writes the file through
//   the engine's WriteFile, and the reply shows "Изменён 1 файл".
//
// Run under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session`;
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// runtime stand-in.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  actionLabel,
  clickAction,
  engineRun,
  messageTexts,
  openProjectChat,
  startChatApp,
  typeAndEnter,
  waitForIdle,
  waitForReply,
  Session,
  WAIT_MS,
} from "./support/chat.mjs";
import { waitFor } from "./webdriver.mjs";

const ACCOUNT = "u-chat-turn-e2e";
let app;

before(async () => {
  app = await startChatApp({ account: ACCOUNT });
});

after(async () => {
  await app?.stop();
});

// The labels of the last reply's activity rows, group headers and file
// changes heading.
const activityLabels = (session) =>
  session.execute(
    `const replies = document.querySelectorAll(".chat-view .chat-message--assistant");
     const last = replies[replies.length - 1];
     if (!last) return [];
     return [...last.querySelectorAll(".activity-row__label, .activity-group__header, .file-changes__heading")].map((node) => node.textContent.trim());`,
  );

test("a thinking model's reply shows its reasoning as «Размышлял» beside the answer", async () => {
  const { session } = app;
  await openProjectChat(session);
  const starts = app.payloads("Start").length;
  await typeAndEnter(session, "think:как разложить задачи");

  const reply = await waitForReply(session, (text) => text.includes("echo: как разложить задачи"), "the answer after the reasoning");
  await waitForIdle(session);
  const labels = await activityLabels(session);
  assert.ok(labels.some((label) => label.startsWith("Размышлял")), JSON.stringify(labels));
  assert.ok(!labels.some((label) => label.startsWith("Размышляет")), JSON.stringify(labels));
  // The reasoning itself is not a part of the answer's text.
  assert.ok(!reply.includes("echo: think:"), reply);
  assert.equal(app.payloads("Start").length, starts + 1);
  assert.deepEqual(await messageTexts(session, "user"), ["think:как разложить задачи"]);
});

test("a steer typed during a slow reply shows as «Уточнение задачи»; «Остановить» pauses and «Продолжай» completes the run", async () => {
  const { session } = app;
  await openProjectChat(session);
  // Each streamed token waits ten seconds, so the answer streams for
  // minutes: far longer than the steer and the stop take on a busy machine.
  // The message stays short, as typing it goes key by key.
  app.runtime.setMode("token-delay-ms:10000\n");
  const words = Array.from({ length: 12 }, (_, i) => `слово${i}`).join(" ");
  await typeAndEnter(session, words);
  // The model is streaming its answer: its first token came through.
  const first = await waitFor(() => app.relay.requests.find((r) => r.body.includes("слово11") && r.answer.includes("echo:")), {
    what: "the first token of the slow answer",
    timeoutMs: WAIT_MS,
  });
  assert.equal(await actionLabel(session), "Остановить");

  const steer = "Ответь коротко";
  await typeAndEnter(session, steer);
  await waitFor(async () => (await activityLabels(session)).includes("Уточнение задачи"), { what: "the steer in the reply", timeoutMs: WAIT_MS });
  const steers = app.payloads("Steer");
  assert.equal(steers.length, 1, JSON.stringify(steers));
  assert.equal(steers[0].text, steer);
  const runId = steers[0].runId;
  // The field is empty again, so the button stops.
  assert.equal(await session.execute(`return document.querySelector('textarea[aria-label="Сообщение"]').value;`), "");

  await clickAction(session, "Остановить");
  await waitForIdle(session);
  const paused = await engineRun(session, ACCOUNT, runId);
  assert.equal(paused.state, "paused");
  assert.equal(app.payloads("Pause").length, 1);
  // The pause closed the slow answer before its end.
  await waitFor(() => first.cut, { what: "the slow answer cut short", timeoutMs: WAIT_MS });

  // The resumed step streams at full speed and answers the steer.
  app.runtime.setMode("");
  await typeAndEnter(session, "Продолжай");
  await waitForReply(session, (text) => text.includes(`echo: ${steer}`), "the resumed run's answer");
  await waitForIdle(session);
  assert.deepEqual(app.payloads("Resume").map((p) => [p.runId, p.interruptionId]), [[runId, paused.interruption.id]]);
  assert.equal((await engineRun(session, ACCOUNT, runId)).state, "completed");
  // One reply holds the whole run: the continuation added no second one.
  const replies = await messageTexts(session, "assistant");
  assert.equal(replies.length, 1, JSON.stringify(replies));
  assert.ok((await activityLabels(session)).includes("Уточнение задачи"));
});

test("in «Вручную» a model's file write asks with its diff; «Применить» writes it through the engine and the reply shows «Изменён 1 файл»", async () => {
  const { session } = app;
  await openProjectChat(session);
  await session.click('button[aria-label="Режим доступа"]');
  await session.click('//ul[@aria-label="Режим доступа"]/li[@role="menuitemradio" and starts-with(normalize-space(.), "Вручную")]');
  await waitFor(async () => (await session.execute(`return document.querySelector('button[aria-label="Режим доступа"]').textContent;`)) === "Вручную", {
    what: "the manual mode chosen",
  });

  const file = path.join(app.project, "plan.md");
  const content = "первая строка\nвторая строка\n";
  await typeAndEnter(session, `tool:project_write_file ${JSON.stringify({ path: "plan.md", content })}`);
  const dialog = await waitFor(
    () =>
      session.execute(
        `const d = document.querySelector(".approval-dialog");
         return d && { kind: d.dataset.kind, diff: d.querySelector(".approval-dialog__diff")?.textContent ?? null, text: d.textContent };`,
      ),
    { what: "the file-change dialog", timeoutMs: WAIT_MS },
  );
  assert.equal(dialog.kind, "fileChange", JSON.stringify(dialog));
  assert.equal(dialog.diff, "Diff (предпросмотр, +2/-0):\n+ 1: первая строка\n+ 2: вторая строка");
  assert.ok(dialog.text.includes("plan.md"), dialog.text);
  // Nothing is written before the user applies it.
  assert.equal(existsSync(file), false);
  assert.equal(app.payloads("WriteFile").length, 0);

  await session.click(Session.button("Применить"));
  await waitForReply(session, (text) => text.includes("tool result:"), "the model's answer after the write");
  await waitForIdle(session);
  assert.equal(readFileSync(file, "utf8"), content);
  const writes = app.payloads("WriteFile");
  assert.equal(writes.length, 1, JSON.stringify(writes));
  const permits = app.payloads("PermitWork");
  assert.deepEqual(permits.map((p) => [p.workId, p.allowed]), [[writes[0].workId, true]]);
  await waitFor(async () => (await activityLabels(session)).some((label) => label.startsWith("Изменён 1 файл")), {
    what: "«Изменён 1 файл» in the reply",
    timeoutMs: WAIT_MS,
  });
  assert.equal(await session.execute("return document.querySelectorAll('.approval-dialog').length;"), 0);
});
