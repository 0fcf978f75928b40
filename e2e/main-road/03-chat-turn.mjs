// The runtime stand-in as the chats' model: its address typed in the
// models settings, its model chosen in the composer's model menu; a
// "tool:project_list_files {}" message lists the project folder
// ("Просмотрел папку", "tool result: …"). Then the open chat's turn:
// reasoning shown as "Размышлял", the run's question answered in its dock,
// a DOCX attachment whose original lands in the project folder, a reply
// streamed token by token that grows in the thread while "Пишет ответ"
// shows, and a steer during a slow stream with "Остановить" (the text
// received so far stays) and "Продолжай". The listing and the streamed
// reply run with the files beside the chat at the window's default size,
// where the message column keeps at least 420 px.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";

import { writeDocx } from "../support/docx.mjs";
import { replyGrowth, watchReplyGrowth } from "../support/growth.mjs";
import { MESSAGE_COLUMN_MIN, openFilesBeside, workAreaBoxes } from "../support/work-area.mjs";
import { STAND_IN_MODEL } from "./road.mjs";
import {
  actionLabel,
  activityLabels,
  clickAction,
  FIELD,
  leaveSettings,
  messageTexts,
  openProjectChat,
  retype,
  shownText,
  typeAndEnter,
  waitFor,
  waitForIdle,
  waitForReply,
  WAIT_MS,
} from "./ui.mjs";

export const title = "the runtime model lists the project folder; thinking, a question, a DOCX, a steer, stop and continue";

// The chat's run as the engine holds it.
async function engineRun(road, runId) {
  const account = await road.session.execute(`return JSON.parse(localStorage.getItem("zendrik_desktop_state")).user.id;`);
  const answer = await road.read("agent_kernel_request", { payload: { command: "Snapshot", scope: { accountId: account, workspaceId: "desktop" }, runId } });
  if (!answer.ok) throw new Error(`Snapshot ${runId}: ${JSON.stringify(answer)}`);
  return answer.value;
}

// The message column beside the open files is at least 420 px wide.
async function assertMessageColumn(session) {
  const boxes = await workAreaBoxes(session);
  assert.equal(boxes.place, "beside", JSON.stringify(boxes));
  assert.ok(boxes.thread.width >= MESSAGE_COLUMN_MIN, JSON.stringify(boxes));
  assert.ok(boxes.thread.right <= boxes.side.left + 0.5, JSON.stringify(boxes));
}

// Every file beneath `folder` whose path ends in `suffix`.
function filesUnder(folder, suffix) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true })
    .map((name) => path.join(folder, String(name)))
    .filter((file) => file.endsWith(suffix));
}

export async function run(road) {
  const runtime = await road.standIn("runtime");
  const { session } = road;

  await road.sub("the runtime's address and model", async () => {
    await session.keys("Control", ",");
    // The road runs the runtime itself: the workspace's own start-up was
    // switched off on the first page, and the switch shows it.
    await session.click('.settings-view__sections [data-section="local-api"]');
    const autoStart = '.settings-row[data-label="Запускать runtime автоматически"] input[role=switch]';
    await session.find(autoStart);
    assert.equal(await session.execute("return document.querySelector(arguments[0]).checked;", [autoStart]), false);
    await session.click('.settings-view__sections [data-section="models"]');
    await retype(session, '.model-card[data-provider="kavorent"] input[type="url"]', runtime.relay.base);
    await waitFor(
      () => session.execute(`return JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") || "{}").runtime?.baseUrl === arguments[0];`, [runtime.relay.base]),
      { what: "the runtime's address stored" },
    );
    await leaveSettings(session);
    await openProjectChat(road);
    await session.click('button[aria-label="Выбрать модель"]');
    await session.click(`[role="option"][data-model-id="${STAND_IN_MODEL}"]`, { timeoutMs: WAIT_MS });
    await waitFor(() => session.execute(`return [arguments[0], JSON.stringify(arguments[0])].includes(localStorage.getItem("zendrik-desktop.selected-model"));`, [STAND_IN_MODEL]), {
      what: "the runtime's model chosen",
    });
  });

  await road.sub("the project folder listed", async () => {
    await openFilesBeside(session);
    await typeAndEnter(session, "tool:project_list_files {}");
    const reply = await waitForReply(session, (text) => text.includes("tool result:"), "the listing's result");
    assert.ok(reply.includes("README.md"), reply);
    await waitForIdle(session);
    // The finished reply's work is folded under "Работал …": unfolded, it
    // shows the listing.
    await session.click(`//*[contains(@class,"chat-message--assistant")][last()]//summary[contains(@class,"chat-work__header")]`);
    await waitForReply(session, (text) => text.includes("Просмотрел папку"), "«Просмотрел папку» in the reply").catch(async (error) => {
      error.message += `; the reply: ${(await messageTexts(session, "assistant")).at(-1)}; its labels: ${JSON.stringify(await activityLabels(session))}`;
      throw error;
    });
    await assertMessageColumn(session);
  });

  await road.sub("a thinking model's reasoning as «Размышлял»", async () => {
    await openProjectChat(road);
    const starts = road.payloads("Start").length;
    await typeAndEnter(session, "think:как разложить задачи");
    const reply = await waitForReply(session, (text) => text.includes("echo: как разложить задачи"), "the answer after the reasoning");
    await waitForIdle(session);
    const labels = await activityLabels(session);
    assert.ok(labels.some((label) => label.startsWith("Размышлял")), JSON.stringify(labels));
    assert.ok(!labels.some((label) => label.startsWith("Размышляет")), JSON.stringify(labels));
    // The reasoning itself is not a part of the answer's text.
    assert.ok(!reply.includes("echo: think:"), reply);
    assert.equal(road.payloads("Start").length, starts + 1);
    assert.deepEqual(await messageTexts(session, "user"), ["think:как разложить задачи"]);
  });

  await road.sub("the run's question answered in its dock", async () => {
    await openProjectChat(road);
    const answers = road.payloads("Answer").length;
    const ask = { question: "Какой формат отчёта?", options: ["PDF", "DOCX"] };
    await typeAndEnter(session, `tool:zendrik_question ${JSON.stringify(ask)}`);
    await shownText(session, ".question-dock", "Какой формат отчёта?");
    assert.equal(await session.execute(`return document.querySelector(arguments[0]) === null;`, [FIELD]), true);
    await session.click('.question-dock input[type="radio"][value="DOCX"]');
    await session.click(`//form[contains(@class,"question-dock")]//button[normalize-space(.)="Отправить"]`);
    const reply = await waitForReply(session, (text) => text.includes("tool result:"), "the answer's result");
    assert.ok(reply.includes("DOCX"), reply);
    const sent = road.payloads("Answer").slice(answers);
    assert.deepEqual(sent.map((a) => a.answer), ["DOCX"]);
    await session.find(FIELD);
    await waitForIdle(session);
  });

  await road.sub("a DOCX attachment", async () => {
    const paragraph = "Бюджет проекта вырос на десятую часть.";
    const docx = road.file("план.docx");
    writeDocx(docx, [paragraph]);
    await openProjectChat(road);
    // The file chooser's answer, given to the composer's file input.
    await session.type('input[type="file"][data-testid="composer-files"]', docx);
    await waitFor(
      () => session.execute(`return [...document.querySelectorAll(".composer-attachments li")].some((li) => li.textContent.includes("план.docx"));`),
      { what: "the document among the attachments", timeoutMs: WAIT_MS },
    );
    await typeAndEnter(session, "Что в документе?");
    // The model echoes the last user message: the document's text, the note
    // where its original lies and the typed question.
    const reply = await waitForReply(session, (text) => text.includes("echo:") && text.includes("Что в документе?"), "the reply on the document");
    assert.ok(reply.includes(paragraph), reply);
    const relative = reply.match(/attachments\/[0-9a-f]{24}-[0-9a-f-]{36}-план\.docx/)?.[0];
    assert.ok(relative, reply);
    // The chat's working folder is its project's folder.
    const originals = [...filesUnder(road.project, "-план.docx"), ...filesUnder(path.join(road.dataFolder, "chat-workspaces"), "-план.docx")];
    assert.deepEqual(originals, [path.join(road.project, relative)]);
    assert.deepEqual(readFileSync(originals[0]), readFileSync(docx));
    await waitForIdle(session);
  });

  await road.sub("a reply streamed token by token grows in the thread", async () => {
    await openProjectChat(road);
    await openFilesBeside(session);
    // One token every 50 ms: the answer streams for about a second.
    runtime.setMode("token-delay-ms:50\n");
    const words = Array.from({ length: 20 }, (_, i) => `w${i}`).join(" ");
    const answer = `echo: ${words}`;
    await watchReplyGrowth(session);
    await typeAndEnter(session, words);
    await waitForReply(session, (text) => text.includes(answer), "the streamed reply");
    await waitForIdle(session);
    runtime.setMode("");
    const { texts, statuses } = await replyGrowth(session);
    // The last text shown is the model's answer; before it the thread
    // showed the answer's beginning, longer each time.
    assert.equal(texts.at(-1), answer, JSON.stringify(texts));
    const before = texts.slice(0, -1);
    assert.ok(before.length >= 3, `growing texts before the end: ${JSON.stringify(texts)}`);
    for (const [i, text] of before.entries()) {
      assert.ok(answer.startsWith(text), `${JSON.stringify(text)} begins the answer`);
      if (i > 0) assert.ok(text.length > before[i - 1].length, JSON.stringify(before));
    }
    assert.ok(statuses.includes("Пишет ответ"), JSON.stringify(statuses));
    await assertMessageColumn(session);
  });

  await road.sub("a steer during a slow reply; «Остановить» pauses and «Продолжай» completes the run", async () => {
    await openProjectChat(road);
    const steersBefore = road.payloads("Steer").length;
    const pausesBefore = road.payloads("Pause").length;
    const resumesBefore = road.payloads("Resume").length;
    // Each streamed token waits ten seconds, so the answer streams for
    // minutes: far longer than the steer and the stop take on a busy
    // machine. The message stays short, as typing it goes key by key.
    runtime.setMode("token-delay-ms:10000\n");
    const words = Array.from({ length: 12 }, (_, i) => `слово${i}`).join(" ");
    await typeAndEnter(session, words);
    const first = await waitFor(() => runtime.relay.requests.find((r) => r.body.includes("слово11") && r.answer.includes("echo:")), {
      what: "the first token of the slow answer", timeoutMs: WAIT_MS,
    });
    assert.equal(await actionLabel(session), "Остановить");

    const steer = "Ответь коротко";
    await typeAndEnter(session, steer);
    await waitFor(async () => (await activityLabels(session)).includes("Уточнение задачи"), { what: "the steer in the reply", timeoutMs: WAIT_MS });
    const steers = road.payloads("Steer").slice(steersBefore);
    assert.deepEqual(steers.map((s) => s.text), [steer]);
    const runId = steers[0].runId;
    assert.equal(await session.execute(`return document.querySelector(arguments[0]).value;`, [FIELD]), "");

    await clickAction(session, "Остановить");
    await waitForIdle(session);
    const paused = await engineRun(road, runId);
    assert.equal(paused.state, "paused");
    assert.equal(road.payloads("Pause").length, pausesBefore + 1);
    await waitFor(() => first.cut, { what: "the slow answer cut short", timeoutMs: WAIT_MS });
    // The stopped reply keeps the text that had arrived: the answer's first
    // token, and nothing that is not the model's.
    const stopped = (await messageTexts(session, "assistant")).at(-1);
    assert.ok(stopped.includes("echo:"), stopped);
    assert.ok(!stopped.includes("Ошибка"), stopped);

    runtime.setMode("");
    await typeAndEnter(session, "Продолжай");
    await waitForReply(session, (text) => text.includes(`echo: ${steer}`), "the resumed run's answer");
    await waitForIdle(session);
    assert.deepEqual(road.payloads("Resume").slice(resumesBefore).map((p) => [p.runId, p.interruptionId]), [[runId, paused.interruption.id]]);
    assert.equal((await engineRun(road, runId)).state, "completed");
    // One reply holds the whole run: the continuation added no second one.
    assert.equal((await messageTexts(session, "assistant")).length, 1);
    assert.ok((await activityLabels(session)).includes("Уточнение задачи"));
  });
}
