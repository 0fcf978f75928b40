// A permit and a sandboxed command from the real main window's page under
// Xvfb, as the interface asks for them through window.__zendrikShell.invoke.
// As root the sandbox refuses every command, and the permit is spent all
// the same.
//
// Runs in the suite e2e/suites/page_commands.test.mjs, on its program
// (e2e/support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { standIn, testFolder, useProgram } from "../../e2e/support/suite.mjs";

const asRoot = process.getuid() === 0;

test("an approved command runs once from the main page", async () => {
  const project = path.join(testFolder("tools-window"), "project");
  mkdirSync(project, { recursive: true });
  writeFileSync(path.join(project, "README.md"), "hello\n");
  await standIn("window-manager");
  const s = await useProgram();
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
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
});
