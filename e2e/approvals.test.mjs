// Approvals in the real window, asked through the product's own approvals
// chunk: a command ask on a temporary project operated by keyboard, whose
// permit the real native side issues and spends on one sandboxed run while
// a second use is refused; a declined command gets no permit; a tool call
// answered "Всегда разрешать" leaves a rule that a restart keeps. As root
// the sandbox refuses every command, and the permit is spent all the same.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { seedState } from "./account.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { programPids } from "./support/program-pids.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";
import { startWindowManager } from "./x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const asRoot = process.getuid() === 0;
const ACCOUNT = "u-approvals-e2e";
const CHAT = "chat-e2e-approvals";
const modulePath = "/" + builtModulePath("src/chat/tools/approvals/dialogs.tsx");

// Raises an ask through the chunk; its answer lands in window.__answers[name].
function ask(session, name, request) {
  return session.execute(
    `const [modulePath, name, request] = arguments;
     return import(modulePath).then((m) => {
       window.__answers = window.__answers || {};
       void m.requestApproval(request, new AbortController().signal).then((a) => (window.__answers[name] = a));
       return true;
     }, (e) => String(e && e.stack || e));`,
    [modulePath, name, { account: ACCOUNT, chatId: CHAT, ...request }],
  );
}

const answerOf = (session, name) =>
  waitFor(() => session.execute("return (window.__answers || {})[arguments[0]] ?? null;", [name]), { what: `the answer to ${name}`, timeoutMs: 30000 });

// The shown dialog: its kind, buttons and the focused button's text.
const dialog = (session) =>
  session.execute(`const d = document.querySelector(".approval-dialog");
    return d && { kind: d.dataset.kind, buttons: [...d.querySelectorAll(".approval-dialog__buttons button")].map((b) => b.textContent),
      focused: d.contains(document.activeElement) ? document.activeElement.textContent : null };`);

async function waitDialog(session, kind) {
  return waitFor(async () => {
    const shown = await dialog(session);
    return shown?.kind === kind && shown.focused !== null ? shown : null;
  }, { what: `the ${kind} dialog with focus`, timeoutMs: 30000 });
}

test("a command approved by keyboard gets a real permit that runs once; a declined one gets none; an always-allowed tool keeps its rule after a restart", async () => {
  const home = makeHome();
  const project = path.join(realpathSync(home.root), "project");
  mkdirSync(project, { recursive: true });
  writeFileSync(path.join(project, "README.md"), "hello\n");
  const stopWm = await startWindowManager();
  let s = null;
  try {
    s = await startSession({ binary, env: home.env, log });
    await seedState(s.session, { step: "workspace", user: { id: ACCOUNT, email: "approvals@example.test" } });
    const { session } = s;
    const command = { kind: "command", folder: project, toolName: "project_run_command", arguments: { command: "printf ok", timeout_seconds: 30 } };

    assert.equal(await ask(session, "run", command), true);
    const shown = await waitDialog(session, "command");
    assert.deepEqual(shown.buttons, ["Отклонить", "Разрешить один раз"]);
    assert.equal(shown.focused, "Отклонить");
    await session.key("Tab");
    assert.equal((await dialog(session)).focused, "Разрешить один раз");
    await session.key("Enter");
    const answer = await answerOf(session, "run");
    assert.equal(answer.choice, "once", JSON.stringify(answer));
    assert.match(answer.permit, /^[A-Za-z0-9_-]{43}$/);

    const args = { path: project, command: "printf ok", timeoutSecs: 30, permit: answer.permit };
    const ran = await session.invoke("project_run_command", args);
    if (asRoot) {
      assert.deepEqual(ran, { ok: false, error: "command_not_started: агентные команды от root не поддерживаются" });
    } else {
      assert.equal(ran.ok, true, JSON.stringify(ran));
      assert.equal(ran.value.exit_code, 0);
      assert.equal(ran.value.output, "ok");
    }
    assert.deepEqual(await session.invoke("project_run_command", args), {
      ok: false,
      error: "command_not_started: разрешение команды отсутствует или уже использовано",
    });

    // Declined: no permit comes back, and the command cannot run without one.
    assert.equal(await ask(session, "declined", command), true);
    await waitDialog(session, "command");
    await session.key("Escape");
    assert.deepEqual(await answerOf(session, "declined"), {
      choice: "refused",
      text: "Пользователь не разрешил системную команду. Она не запущена.",
    });
    const unpermitted = await session.invoke("project_run_command", { path: project, command: "printf ok", timeoutSecs: 30 });
    assert.equal(unpermitted.ok, false);

    // A tool call allowed for good.
    const tool = { kind: "tool", folder: project, serverId: "notes-server", toolName: "mcp_notes_delete", mcpName: "delete_note", arguments: { id: "n1" } };
    assert.equal(await ask(session, "always", tool), true);
    assert.deepEqual((await waitDialog(session, "tool")).buttons, ["Отклонить", "Всегда разрешать", "Разрешить один раз"]);
    await session.key("Tab");
    await session.key("Enter");
    assert.deepEqual(await answerOf(session, "always"), { choice: "always", pattern: "notes-server:delete_note" });

    // A restart: the program ends through its own exit path, then starts again.
    await s.stop();
    s = null;
    await waitFor(() => programPids(home).length === 0, { what: "the first program ended", timeoutMs: 60000 });
    s = await startSession({ binary, env: home.env, log });
    await waitFor(() => s.session.execute("return document.readyState === 'complete'"), { what: "the page", timeoutMs: 60000 });
    const rules = await s.session.execute("return localStorage.getItem(arguments[0]);", [`zendrik_desktop_tool_rules_v1:${ACCOUNT}`]);
    assert.deepEqual(JSON.parse(rules), { allow: [], deny: [], alwaysAllow: ["notes-server:delete_note"] });
  } finally {
    await s?.stop();
    await stopWm();
    home.remove();
  }
});
