// The runtime doctor through the real window: a check and the model choices
// through the command channel, then the save of the report through the real
// GTK save dialog, driven with xdotool (a path and Return; Escape cancels).
//
// Runs in the suite e2e/suites/runtime_window.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_DOCTOR_STAND_IN the
// kavorent-doctor stand-in.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { run } from "./desktop.mjs";
import { standIn, suiteHome, testFolder, useProgram } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const doctor = process.env.ZENDRIK_DOCTOR_STAND_IN;

const invoke = (session, name, args) =>
  session.execute(`
    return window.__zendrikShell.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`);

// Starts a call without waiting for it; its answer lands in window.__saveAnswer.
const startSave = (session, id) =>
  session.execute(`
    window.__saveAnswer = null;
    window.__zendrikShell.invoke("runtime_manager_save_diagnostics", { id: ${JSON.stringify(id)} })
      .then((value) => { window.__saveAnswer = { ok: true, value }; },
            (error) => { window.__saveAnswer = { ok: false, error }; });
    return true;`);

const visibleWindows = () =>
  run("xdotool", ["search", "--onlyvisible", "--name", "."]).split("\n").filter(Boolean);

// The save dialog: a visible window that was not there before the call.
const dialogWindow = (before) => waitFor(() => visibleWindows().find((id) => !before.includes(id)), {
  timeoutMs: 60000,
  what: "the save dialog",
});

test("a check, the model choices and the save through the real dialog", async () => {
  // The runtime's folder, the diagnostics' cache and the dialog's default
  // folder are the program's HOME's.
  const home = suiteHome();
  const folder = testFolder("runtime-doctor");
  await standIn("window-manager");
  const configDir = path.join(home.root, ".kavorent");
  const local = path.join(folder, "local-build");
  mkdirSync(path.join(configDir, "models"), { recursive: true });
  mkdirSync(local, { recursive: true });
  copyFileSync(doctor, path.join(local, "kavorent-doctor"));
  writeFileSync(path.join(configDir, "doctor.mode"), "report:pass\n");
  writeFileSync(path.join(configDir, "models", "registry.json"), JSON.stringify({
    models: [{ id: "seed", name: "Seed", status: "ready", filename: "seed.gguf" }],
  }));
  const { session } = await useProgram();
  await waitFor(() => session.execute("return !!window.__zendrikShell"), {
    timeoutMs: 60000,
    what: "the command channel",
  });
  const checked = await invoke(session, "runtime_manager_diagnose", {
    payload: { localBuildDir: local },
  });
  assert.equal(checked.ok, true, JSON.stringify(checked));
  assert.match(checked.value.id, /^[0-9a-f]{32}$/);
  assert.equal(checked.value.report.schema_version, 1);

  const choices = await invoke(session, "runtime_manager_diagnostic_models", { payload: {} });
  assert.equal(choices.ok, true, JSON.stringify(choices));
  assert.deepEqual(choices.value, [
    { id: "seed", name: "Seed", available: false, vision: false, projector: false },
  ]);

  // Save: a path typed into the dialog's name field, then Return.
  const target = path.join(folder, "saved-report.zip");
  let before = visibleWindows();
  await startSave(session, checked.value.id);
  let dialog = await dialogWindow(before);
  run("xdotool", ["windowactivate", "--sync", dialog]);
  run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
  run("xdotool", ["type", "--delay", "20", target]);
  run("xdotool", ["key", "Return"]);
  let answer = await waitFor(() => session.execute("return window.__saveAnswer"), {
    timeoutMs: 60000,
    what: "the save's answer",
  });
  assert.deepEqual(answer, { ok: true, value: { saved: true } });
  assert.equal(statSync(target).mode & 0o777, 0o600);
  const archive = path.join(home.env.XDG_CACHE_HOME, "com.zendrik.desktop", "runtime-diagnostics",
    checked.value.id, "runtime-diagnostics.zip");
  assert.deepEqual(readFileSync(target), readFileSync(archive));

  // Escape cancels.
  before = visibleWindows();
  await startSave(session, checked.value.id);
  dialog = await dialogWindow(before);
  run("xdotool", ["windowactivate", "--sync", dialog]);
  run("xdotool", ["key", "Escape"]);
  answer = await waitFor(() => session.execute("return window.__saveAnswer"), {
    timeoutMs: 60000,
    what: "the cancelled save's answer",
  });
  assert.deepEqual(answer, { ok: true, value: { saved: false } });
  assert.equal(existsSync(path.join(home.root, "kavorent-runtime-diagnostics.zip")), false);
});
