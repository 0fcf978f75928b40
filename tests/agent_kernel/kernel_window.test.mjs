// The kernel commands from the real main window's page under Xvfb, with the
// stand-in engine beside the program recording every payload it receives.
//
// Run under `xvfb-run -a dbus-run-session`; ZENDRIK_DESKTOP_BINARY names the
// program (its build puts the engine files beside it).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { interfaceShown, pastWatchdog } from "../../e2e/desktop.mjs";
import { makeHome, startSession, waitFor } from "../../e2e/webdriver.mjs";
import { startWindowManager, visibleWindows, wmctrl } from "../../e2e/x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const title = "Zendrik Desktop";
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const scope = { accountId: "e2e-account", workspaceId: "e2e-workspace" };

function recorded(folder) {
  const file = path.join(folder, "payloads.jsonl");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

test("kernel commands from the main window reach the stand-in engine through both gates", async () => {
  const home = makeHome();
  const folder = path.join(home.env.XDG_DATA_HOME, "com.zendrik.desktop", "agent-kernel-v1");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(folder, "standin-control.json"), JSON.stringify({ recordPayloads: true }));
  const stopWm = await startWindowManager();
  const s = await startSession({ binary, env: home.env, log });
  const sessionUp = Date.now();
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  try {
    // A refused payload starts nothing: the engine has not even been launched.
    const refused = await invoke("agent_kernel_request", {
      payload: { command: "List", scope, apiKey: "sk-secret" },
    });
    assert.deepEqual(refused, { ok: false, error: "Invalid kernel command fields" });
    assert.deepEqual(recorded(folder), []);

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
    const work = recorded(folder).filter((p) => p.executorId === "e2e-executor");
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
  } finally {
    await s.stop();
    await stopWm();
    home.remove();
  }
});
