// The kernel commands from the real main window's page under Xvfb, with the
// stand-in engine beside the program recording every payload it receives.
//
// Runs in the suite e2e/suites/page_commands.test.mjs, on its program
// (e2e/support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program (its build puts the engine files
// beside it).
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { interfaceShown, pastWatchdog } from "../../e2e/desktop.mjs";
import { standIn, useProgram } from "../../e2e/support/suite.mjs";
import { waitFor } from "../../e2e/webdriver.mjs";
import { visibleWindows, wmctrl } from "../../e2e/x11.mjs";

const title = "Zendrik Desktop";
const scope = { accountId: "e2e-account", workspaceId: "e2e-workspace" };

function recorded(folder) {
  const file = path.join(folder, "payloads.jsonl");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

test("kernel commands from the main window reach the stand-in engine through both gates", async () => {
  await standIn("window-manager");
  // The suite's program has its engine record every payload; this test's
  // are those after what the record holds now.
  const s = await useProgram();
  const { sessionUp, engineFolder: folder } = s;
  const earlier = recorded(folder).length;
  const mine = () => recorded(folder).slice(earlier);
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  // A refused payload reaches nothing (in a program of its own, the
  // engine has not even been launched).
  const refused = await invoke("agent_kernel_request", {
    payload: { command: "List", scope, apiKey: "sk-secret" },
  });
  assert.deepEqual(refused, { ok: false, error: "Invalid kernel command fields" });
  assert.deepEqual(mine(), []);

  const list = await invoke("agent_kernel_request", { payload: { command: "List", scope } });
  assert.deepEqual(list, { ok: true, value: { runs: [] } });

  // Shown by the interface's first mode, then hidden by a close request
  // once the start-up watchdog has passed too (either would undo an
  // earlier close).
  await interfaceShown();
  await pastWatchdog(sessionUp);
  wmctrl("-c", title);
  await waitFor(() => visibleWindows(title).length === 0, { what: "the close to hide it" });
  await invoke("agent_kernel_request", {
    payload: { command: "Work", scope, executorId: "e2e-executor", uiAvailable: true },
  });
  const work = mine().filter((p) => p.executorId === "e2e-executor");
  assert.equal(work.length, 1);
  assert.equal(work[0].uiAvailable, false);
  assert.ok(!recorded(folder).some((p) => "apiKey" in p), "a refused payload reached the engine");

  assert.deepEqual(await invoke("agent_kernel_status", {}), {
    ok: true,
    value: { available: true, background: true, engine: "zendrik-kernel-v1", protocolVersion: 4 },
  });
  const lab = await invoke("agent_kernel_lab_status", {});
  assert.equal(lab.ok, true);
  assert.equal(lab.value.enabled, false);
  assert.deepEqual(await invoke("agent_kernel_lab_request", { payload: { command: "List" } }), {
    ok: false,
    error: "Kernel lab is disabled",
  });
});
