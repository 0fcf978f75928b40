// In the "Вручную" mode a model's project_write_file asks in the
// file-change dialog with its diff; "Применить" writes the file through the
// engine's WriteFile and the reply shows "Изменён 1 файл", also when the
// chat is opened again from the side panel; "Отменить" and
// "Отменить правки файлов" then remove it, and the reply reads "Правки
// файлов отменены".
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

import { activityLabels, approvalDialog, buttonIn, chooseAccessMode, openProjectChat, Session, shownText, typeAndEnter, waitFor, waitForIdle, waitForReply, WAIT_MS } from "./ui.mjs";

export const title = "in «Вручную», an approved file write and its undo";

export async function run(road) {
  const { session } = road;
  const chatId = await openProjectChat(road);
  await chooseAccessMode(session, "Вручную");
  const file = path.join(road.project, "plan.md");
  const content = "первая строка\nвторая строка\n";
  const writesBefore = road.payloads("WriteFile").length;

  await road.sub("the file-change dialog, then «Применить»", async () => {
    await typeAndEnter(session, `tool:project_write_file ${JSON.stringify({ path: "plan.md", content })}`);
    const dialog = await approvalDialog(session, "fileChange");
    assert.equal(dialog.diff, "Diff (предпросмотр, +2/-0):\n+ 1: первая строка\n+ 2: вторая строка");
    assert.ok(dialog.text.includes("plan.md"), dialog.text);
    // Nothing is written before the user applies it.
    assert.equal(existsSync(file), false);
    assert.equal(road.payloads("WriteFile").length, writesBefore);

    await session.click(Session.button("Применить"));
    await waitForReply(session, (text) => text.includes("tool result:"), "the model's answer after the write");
    await waitForIdle(session);
    assert.equal(readFileSync(file, "utf8"), content);
    const writes = road.payloads("WriteFile").slice(writesBefore);
    assert.equal(writes.length, 1, JSON.stringify(writes));
    const permits = road.payloads("PermitWork").filter((p) => p.workId === writes[0].workId);
    assert.deepEqual(permits.map((p) => p.allowed), [true]);
    await waitFor(async () => (await activityLabels(session)).some((label) => label.startsWith("Изменён 1 файл")), {
      what: "«Изменён 1 файл» in the reply", timeoutMs: WAIT_MS,
    });
    assert.equal(await session.execute("return document.querySelectorAll('.approval-dialog').length;"), 0);
  });

  await road.sub("the change shown when the chat is opened again", async () => {
    await openProjectChat(road);
    await session.click(`.chat-row[data-chat-id="${chatId}"] button.chat-row__title`);
    await session.find(`.chat-view[data-chat-id="${chatId}"]`, { timeoutMs: WAIT_MS });
    await shownText(session, ".chat-message--assistant .file-changes", "Изменён 1 файл");
  });

  await road.sub("the write undone from the reply", async () => {
    const undosBefore = road.payloads("UndoFiles").length;
    await session.click(buttonIn("file-changes__actions", "Отменить"));
    await session.click(buttonIn("undo-dialog", "Отменить правки файлов"));
    await shownText(session, ".chat-message--assistant .file-changes", "Правки файлов отменены");
    assert.equal(existsSync(file), false);
    assert.equal(road.payloads("UndoFiles").length, undosBefore + 1);
  });
}
