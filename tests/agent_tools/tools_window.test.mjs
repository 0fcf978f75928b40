// A permit and a sandboxed command from the real main window's page under
// Xvfb, as the interface asks for them through window.__zendrikShell.invoke.
// As root the sandbox refuses every command, and the permit is spent all
// the same.
//
// Run under `xvfb-run -a dbus-run-session`; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { makeHome, startSession } from "../../e2e/webdriver.mjs";
import { startWindowManager } from "../../e2e/x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const asRoot = process.getuid() === 0;

test("an approved command runs once from the main page", async () => {
  const home = makeHome();
  const project = path.join(realpathSync(home.root), "project");
  mkdirSync(project, { recursive: true });
  writeFileSync(path.join(project, "README.md"), "hello\n");
  const stopWm = await startWindowManager();
  const s = await startSession({ binary, env: home.env, log });
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  try {
    const permit = await invoke("project_authorize_command", { path: project, command: "printf ok" });
    assert.equal(permit.ok, true, JSON.stringify(permit));
    assert.match(permit.value, /^[A-Za-z0-9_-]{43}$/);

    const args = { path: project, command: "printf ok", permit: permit.value };
    const ran = await invoke("project_run_command", args);
    if (asRoot) {
      assert.deepEqual(ran, {
        ok: false,
        error: "command_not_started: агентные команды от root не поддерживаются",
      });
    } else {
      assert.equal(ran.ok, true, JSON.stringify(ran));
      assert.equal(ran.value.exit_code, 0);
      assert.equal(ran.value.output, "ok");
      assert.equal(ran.value.timed_out, false);
    }
    assert.deepEqual(await invoke("project_run_command", args), {
      ok: false,
      error: "command_not_started: разрешение команды отсутствует или уже использовано",
    });
  } finally {
    await s.stop();
    await stopWm();
    home.remove();
  }
});
