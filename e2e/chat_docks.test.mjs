// The run's docks of the open chat in the real window, against the real
// host, the stand-in engine beside the program and the runtime stand-in as
// the chat's model:
// - a message "tool:zendrik_question {…}" typed in the composer makes the
//   run ask; the question dock takes the composer's place, an option chosen
//   with "Отправить" goes to the run and the run goes on to the model's
//   answer of it;
// - a run that wrote a file of the chat's project folder (through the
//   engine's WriteFile) shows the file change in its reply when the chat is
//   opened; "Отменить" then "Отменить правки файлов" removes the file and
//   the reply reads "Правки файлов отменены".
//
// Run under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session`;
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// runtime stand-in.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, realpathSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { FIELD as COMPOSER, Session, STAND_IN_MODEL as MODEL, startChatApp, typeAndEnter, WAIT_MS, waitForWorkspace } from "./support/chat.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { waitFor } from "./webdriver.mjs";

const ACCOUNT = "u-chat-docks-e2e";
const kernelModule = "/" + builtModulePath("src/chat/kernel/index.ts");
const projectModule = "/" + builtModulePath("src/chat/tools/project/index.ts");

let app;
const sent = (command) => app.payloads(command);

// The text of the first element `selector` names that contains `text`.
const shown = (selector, text) =>
  waitFor(
    () =>
      app.session.execute(
        `const [selector, text] = arguments;
         return [...document.querySelectorAll(selector)].map((node) => node.textContent).find((t) => t.includes(text)) ?? null;`,
        [selector, text],
      ),
    { what: `"${text}" in ${selector}`, timeoutMs: WAIT_MS },
  );

before(async () => {
  app = await startChatApp({ account: ACCOUNT, email: "docks@example.test" });
});

after(async () => {
  await app?.stop();
});

test("the run's question opens the dock in the composer's place, and the option sent continues the run", async () => {
  await app.session.click(Session.button("Новый чат"));
  const ask = { question: "Какой формат отчёта?", options: ["PDF", "DOCX"] };
  await typeAndEnter(app.session, `tool:zendrik_question ${JSON.stringify(ask)}`);

  await shown(".question-dock", "Какой формат отчёта?");
  assert.equal(await app.session.execute(`return document.querySelector(arguments[0]) === null;`, [COMPOSER]), true);
  await app.session.click('.question-dock input[type="radio"][value="DOCX"]');
  await app.session.click(`//form[contains(@class,"question-dock")]//button[normalize-space(.)="Отправить"]`);

  const reply = await shown(".chat-message--assistant", "tool result:");
  assert.ok(reply.includes("DOCX"), reply);
  const answers = sent("Answer");
  assert.equal(answers.length, 1, JSON.stringify(answers));
  assert.equal(answers[0].answer, "DOCX");
  await app.session.find(COMPOSER);
  assert.equal(await app.session.execute("return document.querySelector('.question-dock form, form.question-dock') === null;"), true);
});

test("a file the run wrote is removed by «Отменить» and «Отменить правки файлов», and the reply says the edits are undone", async () => {
  const project = path.join(realpathSync(app.home.root), "docks-project");
  mkdirSync(project, { recursive: true });
  const chatId = "chat-docks-undo";
  const assistantId = `asst-${chatId}`;
  const written = path.join(project, "notes", "plan.md");
  const call = `tool:project_write_file ${JSON.stringify({ path: "notes/plan.md", content: "план\n", expected_sha256: "absent" })}`;

  // The chat: its turn stored, listed in the chat panel.
  const stored = await app.session.invoke("chat_store_write", {
    account: ACCOUNT,
    chatId,
    messages: [
      { id: `user-${chatId}`, role: "user", content: call, timestamp: 1 },
      { id: assistantId, role: "assistant", content: "", timestamp: 2 },
    ],
  });
  assert.equal(stored.ok, true, JSON.stringify(stored));

  // Its run, in the chat's project folder: the model writes the file
  // through the engine's WriteFile, performed by the product's project tool.
  const done = await app.session.execute(
    `const [kernelPath, projectPath, account, chatId, assistantId, text, folder, base, model] = arguments;
     return Promise.all([import(kernelPath), import(projectPath)]).then(([kernel, project]) => {
       const shell = window.__zendrikShell;
       const entry = project.PROJECT_TOOLS.find((tool) => tool.name === "project_write_file");
       const registry = [{ serverId: project.PROJECT_SERVER, mcpName: entry.name, safeName: entry.name, sourceIdentity: JSON.stringify([project.PROJECT_SERVER, entry.name]),
         description: entry.description, inputSchema: entry.inputSchema, annotations: entry.annotations, builtIn: true }];
       const permission = { mode: "bypass", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };
       const client = kernel.createKernelClient({
         invoke: (payload) => shell.invoke("agent_kernel_request", { payload }),
         status: () => shell.invoke("agent_kernel_status", {}),
         execute: async (work, run, options) => {
           const context = { signal: options.signal, runId: work.runId, operationId: work.operationId, chatId: work.chatId, scope: run.scope,
             bridges: (run.bridges && run.bridges.files) || {}, route: { id: work.toolName, serverId: project.PROJECT_SERVER, name: work.toolName } };
           const answer = await project.answerProjectTool({ folderOf: () => folder }, work.toolName, work.arguments, context);
           return answer.isError ? { status: "failed", error: { code: "tool_failed", message: answer.text } } : { status: "succeeded", data: answer.text };
         },
       });
       const input = {
         accountId: account, chatId, provider: "kavorent",
         request: { text, messages: [{ role: "user", content: text }], binding: { model, provider: "kavorent", baseUrl: base, cwd: folder }, assistantId, storageKey: "zendrik-desktop.chat." + account + "." + chatId },
         registry, internetForbidden: false,
         config: { text, modelId: model, permissionMode: "bypass", maxSteps: 8 },
         permission, execution: { internetForbidden: false, policy: () => permission },
       };
       return client.stream(input, new AbortController().signal, { onProjection: () => undefined }).then(
         (result) => ({ result }), (error) => ({ error: String(error && error.code) + ": " + String(error && error.message) }));
     });`,
    // The run reaches the runtime stand-in directly, not through the relay.
    [kernelModule, projectModule, ACCOUNT, chatId, assistantId, call, project, app.runtime.base, MODEL],
  );
  assert.equal(done.error, undefined, done.error);
  assert.equal(readFileSync(written, "utf8"), "план\n");
  assert.equal(sent("WriteFile").length, 1);

  // The chat opened: its saved run brings the file change into the reply.
  await app.session.execute(
    `const [account, chatId] = arguments;
     localStorage.setItem("zendrik_desktop_chat_sessions_v1:" + account, JSON.stringify({ activeChatId: chatId, sessions: [{ id: chatId, title: "План", updatedAt: Date.now() }] }));
     setTimeout(() => location.reload(), 0);
     return true;`,
    [ACCOUNT, chatId],
  );
  await waitForWorkspace(app.session);
  const opened = await app.session.execute(`return !!document.querySelector('.chat-view[data-chat-id="' + arguments[0] + '"]');`, [chatId]);
  if (!opened) await app.session.click(`//*[contains(@class,"chat-panel")]//*[normalize-space(text())="План"]`);
  await shown(".chat-message--assistant .file-changes", "Изменён 1 файл");

  await app.session.click(`//*[contains(@class,"file-changes__actions")]//button[normalize-space(.)="Отменить"]`);
  await app.session.click(`//*[contains(@class,"undo-dialog")]//button[normalize-space(.)="Отменить правки файлов"]`);
  await shown(".chat-message--assistant .file-changes", "Правки файлов отменены");
  assert.equal(existsSync(written), false);
  assert.equal(sent("UndoFiles").length, 1);
});
