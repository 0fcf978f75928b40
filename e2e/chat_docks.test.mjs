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
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { seedState } from "./account.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { freePort, makeHome, Session, startSession, waitFor } from "./webdriver.mjs";
import { startWindowManager } from "./x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const runtime = process.env.ZENDRIK_RUNTIME_STAND_IN;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const ACCOUNT = "u-chat-docks-e2e";
const MODEL = "stand-in-echo-1b";
// A wide bound for conditions on a busy machine.
const WAIT_MS = 60000;
const kernelModule = "/" + builtModulePath("src/chat/kernel/index.ts");
const projectModule = "/" + builtModulePath("src/chat/tools/project/index.ts");
const COMPOSER = 'textarea[aria-label="Сообщение"]';

let home;
let stopWm;
let s;
let model;
let base;
let engineFolder;

// Every payload the engine received, in order.
function recorded() {
  const file = path.join(engineFolder, "payloads.jsonl");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
}
const sent = (command) => recorded().filter((payload) => payload.command === command);

// The text of the first element `selector` names that contains `text`.
const shown = (selector, text) =>
  waitFor(
    () =>
      s.session.execute(
        `const [selector, text] = arguments;
         return [...document.querySelectorAll(selector)].map((node) => node.textContent).find((t) => t.includes(text)) ?? null;`,
        [selector, text],
      ),
    { what: `"${text}" in ${selector}`, timeoutMs: WAIT_MS },
  );

before(async () => {
  assert.ok(runtime, "ZENDRIK_RUNTIME_STAND_IN names the runtime stand-in");
  home = makeHome();
  engineFolder = path.join(home.env.XDG_DATA_HOME, "com.zendrik.desktop", "agent-kernel-v1");
  mkdirSync(engineFolder, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(engineFolder, "standin-control.json"), JSON.stringify({ recordPayloads: true }));
  const configDir = path.join(home.root, ".kavorent");
  mkdirSync(configDir, { recursive: true });
  const port = await freePort();
  model = spawn(runtime, [], { env: { HOME: home.root, KAVORENT_PORT: String(port), KAVORENT_CONFIG_DIR: configDir }, stdio: "ignore" });
  base = `http://127.0.0.1:${port}`;
  await waitFor(() => fetch(`${base}/api/status`).then((r) => r.ok, () => false), { what: "the runtime stand-in", timeoutMs: WAIT_MS });
  stopWm = await startWindowManager();
  s = await startSession({ binary, env: home.env, log });
  await seedState(s.session, { step: "workspace", user: { id: ACCOUNT, email: "docks@example.test" } });
  // The chat's model is the runtime stand-in's.
  await s.session.execute(
    `const [base, model] = arguments;
     const settings = JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") || "{}");
     settings.runtime = { ...(settings.runtime || {}), baseUrl: base };
     localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify(settings));
     localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify(model));
     setTimeout(() => location.reload(), 0);
     return true;`,
    [base, MODEL],
  );
  await waitFor(() => s.session.execute("return document.readyState === 'complete' && !!document.querySelector('.workspace');"), {
    what: "the reloaded workspace",
    timeoutMs: WAIT_MS,
  });
});

after(async () => {
  await s?.stop();
  await stopWm?.();
  if (model && model.exitCode === null && model.signalCode === null) {
    model.kill("SIGTERM");
    await new Promise((r) => model.once("exit", r));
  }
  home?.remove();
});

test("the run's question opens the dock in the composer's place, and the option sent continues the run", async () => {
  await s.session.click(Session.button("Новый чат"));
  await s.session.click(COMPOSER);
  const ask = { question: "Какой формат отчёта?", options: ["PDF", "DOCX"] };
  await s.session.type(COMPOSER, `tool:zendrik_question ${JSON.stringify(ask)}`);
  await s.session.key("Enter");

  await shown(".question-dock", "Какой формат отчёта?");
  assert.equal(await s.session.execute(`return document.querySelector(arguments[0]) === null;`, [COMPOSER]), true);
  await s.session.click('.question-dock input[type="radio"][value="DOCX"]');
  await s.session.click(`//form[contains(@class,"question-dock")]//button[normalize-space(.)="Отправить"]`);

  const reply = await shown(".chat-message--assistant", "tool result:");
  assert.ok(reply.includes("DOCX"), reply);
  const answers = sent("Answer");
  assert.equal(answers.length, 1, JSON.stringify(answers));
  assert.equal(answers[0].answer, "DOCX");
  await s.session.find(COMPOSER);
  assert.equal(await s.session.execute("return document.querySelector('.question-dock form, form.question-dock') === null;"), true);
});

test("a file the run wrote is removed by «Отменить» and «Отменить правки файлов», and the reply says the edits are undone", async () => {
  const project = path.join(realpathSync(home.root), "docks-project");
  mkdirSync(project, { recursive: true });
  const chatId = "chat-docks-undo";
  const assistantId = `asst-${chatId}`;
  const written = path.join(project, "notes", "plan.md");
  const call = `tool:project_write_file ${JSON.stringify({ path: "notes/plan.md", content: "план\n", expected_sha256: "absent" })}`;

  // The chat: its turn stored, listed in the chat panel.
  const stored = await s.session.invoke("chat_store_write", {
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
  const done = await s.session.execute(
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
    [kernelModule, projectModule, ACCOUNT, chatId, assistantId, call, project, base, MODEL],
  );
  assert.equal(done.error, undefined, done.error);
  assert.equal(readFileSync(written, "utf8"), "план\n");
  assert.equal(sent("WriteFile").length, 1);

  // The chat opened: its saved run brings the file change into the reply.
  await s.session.execute(
    `const [account, chatId] = arguments;
     localStorage.setItem("zendrik_desktop_chat_sessions_v1:" + account, JSON.stringify({ activeChatId: chatId, sessions: [{ id: chatId, title: "План", updatedAt: Date.now() }] }));
     setTimeout(() => location.reload(), 0);
     return true;`,
    [ACCOUNT, chatId],
  );
  await waitFor(() => s.session.execute("return document.readyState === 'complete' && !!document.querySelector('.workspace');"), {
    what: "the reloaded workspace",
    timeoutMs: WAIT_MS,
  });
  const opened = await s.session.execute(`return !!document.querySelector('.chat-view[data-chat-id="' + arguments[0] + '"]');`, [chatId]);
  if (!opened) await s.session.click(`//*[contains(@class,"chat-panel")]//*[normalize-space(text())="План"]`);
  await shown(".chat-message--assistant .file-changes", "Изменён 1 файл");

  await s.session.click(`//*[contains(@class,"file-changes__actions")]//button[normalize-space(.)="Отменить"]`);
  await s.session.click(`//*[contains(@class,"undo-dialog")]//button[normalize-space(.)="Отменить правки файлов"]`);
  await shown(".chat-message--assistant .file-changes", "Правки файлов отменены");
  assert.equal(existsSync(written), false);
  assert.equal(sent("UndoFiles").length, 1);
});
