// A model's project_run_command allowed once in the command dialog runs in
// the project folder's sandbox and leaves out.txt; a project_job_start
// allowed in the same way starts a background process, which the run's
// "Фоновые процессы" dialog shows as "Работает", whose output "Прочитать
// вывод" reads and which "Остановить процесс" stops; another one runs to
// its end there ("Завершён") and its output is read. The sandbox refuses
// root, so the road runs as an ordinary user (as root, ctest runs it as the
// test account).
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

import { approvalDialog, buttonIn, openProjectChat, Session, shownText, typeAndEnter, waitFor, waitForIdle, waitForReply, WAIT_MS } from "./ui.mjs";

export const title = "a command allowed once writes out.txt; a background process is shown, read and stopped, another runs to its end";

const dialogButton = (text) => `//*[@role="dialog"]//button[normalize-space(.)=${JSON.stringify(text)}]`;

// Starts `job` from a new chat with its permit given once in the command
// dialog, and opens the run's "Фоновые процессы".
async function startJob(road, job) {
  const { session } = road;
  await openProjectChat(road);
  await typeAndEnter(session, `tool:project_job_start ${JSON.stringify(job)}`);
  await approvalDialog(session, "command");
  await session.click(buttonIn("approval-dialog__buttons", "Разрешить один раз"));
  await waitForReply(session, (text) => text.includes("tool result:"), "the job's start result");
  await waitForIdle(session);
  await session.click(Session.button("Фоновые процессы"), { timeoutMs: WAIT_MS });
  await shownText(session, "[role=dialog]", job.command);
}

async function closeDialog(session) {
  await session.click(dialogButton("Закрыть"));
  await waitFor(async () => !(await session.execute(`return !!document.querySelector("[role=dialog]")`)), { what: "the processes dialog closed", timeoutMs: WAIT_MS });
}

export async function run(road) {
  if (process.getuid() === 0) throw new Error("the sandbox refuses root: run the road as an ordinary user (as root, ctest runs it as the test account)");
  const { session } = road;
  await openProjectChat(road);

  await road.sub("a command allowed once", async () => {
    const out = path.join(road.project, "out.txt");
    await typeAndEnter(session, `tool:project_run_command ${JSON.stringify({ command: "printf hi > out.txt" })}`);
    const dialog = await approvalDialog(session, "command");
    assert.ok(dialog.text.includes("printf hi > out.txt"), dialog.text);
    assert.deepEqual(dialog.buttons, ["Отклонить", "Разрешить один раз"]);
    await session.click(buttonIn("approval-dialog__buttons", "Разрешить один раз"));
    const reply = await waitForReply(session, (text) => text.includes("tool result:"), "the command's result");
    await waitForIdle(session);
    assert.ok(!reply.includes("root"), reply);
    await waitFor(() => existsSync(out), { what: "out.txt", timeoutMs: WAIT_MS });
    assert.equal(readFileSync(out, "utf8"), "hi");
  });

  await road.sub("a background process shown, read and stopped", async () => {
    await startJob(road, { command: "sleep 30", mode: "command", timeout_seconds: 60 });
    await shownText(session, "[role=dialog]", "Работает");
    await session.click(dialogButton("Прочитать вывод"));
    await shownText(session, "[role=dialog]", "Вывода пока нет.");
    const cancels = road.payloads("CancelJob").length;
    await session.click(dialogButton("Остановить процесс"));
    await shownText(session, "[role=dialog]", "Процесс остановлен.");
    assert.equal(road.payloads("CancelJob").length, cancels + 1);
    await closeDialog(session);
  });

  await road.sub("a background process runs to its end", async () => {
    await startJob(road, { command: "printf done", mode: "command", timeout_seconds: 60 });
    // The dialog reads the jobs when it opens; "Обновить состояние" reads
    // them again until this one has ended.
    await waitFor(async () => {
      const state = await session.execute(`return document.querySelector("[role=dialog] .run-line-jobs__job")?.dataset.state ?? null`);
      if (state === "succeeded") return true;
      await session.click(dialogButton("Обновить состояние"));
      return false;
    }, { what: "the job ended", timeoutMs: WAIT_MS, intervalMs: 500 });
    await shownText(session, "[role=dialog] .run-line-jobs__state", "Завершён");
    await session.click(dialogButton("Прочитать вывод"));
    await shownText(session, "[role=dialog] .run-line-jobs__output", "done");
    await closeDialog(session);
  });
}
