// A model's project_run_command allowed once in the command dialog runs in
// the project folder's sandbox and leaves out.txt; a project_job_start
// allowed in the same way starts a background process, which the run's
// "Фоновые процессы" dialog shows as "Работает", whose output "Прочитать
// вывод" reads and which "Остановить процесс" stops. As root the sandbox
// refuses every command: the reply then carries the refusal and nothing
// runs.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

import { approvalDialog, buttonIn, openProjectChat, Session, shownText, typeAndEnter, waitFor, waitForIdle, waitForReply, WAIT_MS } from "./ui.mjs";

export const title = "a command allowed once writes out.txt; a background process is shown, read and stopped";

const asRoot = process.getuid() === 0;
const ROOT_REFUSAL = "агентные команды от root не поддерживаются";

export async function run(road) {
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
    if (asRoot) {
      assert.ok(reply.includes(ROOT_REFUSAL), reply);
      assert.equal(existsSync(out), false);
    } else {
      await waitFor(() => existsSync(out), { what: "out.txt", timeoutMs: WAIT_MS });
      assert.equal(readFileSync(out, "utf8"), "hi");
    }
  });

  // As root the job is refused like the command; the run's processes
  // dialog then has none to show.
  await road.sub(asRoot ? "a background process refused as root; the processes dialog shows none" : "a background process shown, read and stopped", async () => {
    await openProjectChat(road);
    const job = { command: "sleep 30", mode: "command", timeout_seconds: 60 };
    await typeAndEnter(session, `tool:project_job_start ${JSON.stringify(job)}`);
    await approvalDialog(session, "command");
    await session.click(buttonIn("approval-dialog__buttons", "Разрешить один раз"));
    const reply = await waitForReply(session, (text) => text.includes("tool result:"), "the job's start result");
    await waitForIdle(session);

    await session.click(Session.button("Фоновые процессы"), { timeoutMs: WAIT_MS });
    if (asRoot) {
      // The job runner answers with its own code for a sandbox it cannot use.
      assert.match(reply, /job_sandbox_unavailable/);
      await shownText(session, "[role=dialog]", "У этой задачи нет фоновых процессов.");
    } else {
      await shownText(session, "[role=dialog]", "sleep 30");
      await shownText(session, "[role=dialog]", "Работает");
      await session.click(`//*[@role="dialog"]//button[normalize-space(.)="Прочитать вывод"]`);
      await shownText(session, "[role=dialog]", "Вывода пока нет.");
      const cancels = road.payloads("CancelJob").length;
      await session.click(`//*[@role="dialog"]//button[normalize-space(.)="Остановить процесс"]`);
      await shownText(session, "[role=dialog]", "Процесс остановлен.");
      assert.equal(road.payloads("CancelJob").length, cancels + 1);
    }
    await session.click(`//*[@role="dialog"]//button[normalize-space(.)="Закрыть"]`);
    await waitFor(async () => !(await session.execute(`return !!document.querySelector("[role=dialog]")`)), { what: "the processes dialog closed", timeoutMs: WAIT_MS });
  });
}
