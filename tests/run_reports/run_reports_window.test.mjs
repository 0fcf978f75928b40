// A run's problem report from the real main window's page under Xvfb: the
// page records a model call and registers the OpenAI-compatible stand-in
// with the relay; a request of the run goes through the relay; the page then
// gathers the run's lines and saves its report.
//
// Run under `xvfb-run -a dbus-run-session`; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

import { makeHome, startSession, waitFor } from "../../e2e/webdriver.mjs";
import { startWindowManager } from "../../e2e/x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// The stand-in over HTTPS with a leaf of a throw-away CA; resolves to its
// process and its ports once it printed them.
function startStandIn(caDir) {
  const child = spawn(
    "node",
    [
      path.join(source, "stand-ins/openai-compatible/server.mjs"),
      "--cert", path.join(caDir, "server.pem"),
      "--key", path.join(caDir, "server.key"),
    ],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve({ child, ports: JSON.parse(text.split("\n")[0]) });
    });
    child.on("exit", () => reject(new Error("the stand-in ended: " + text)));
  });
}

const record = {
  version: 1, runId: "run-e2e", turnIndex: 0, phase: "work", format: "compatible",
  modelId: "m", promptTokens: 12, advertisedTools: ["read_file"], startedAt: 1000,
  durationMs: 40,
  channels: {
    text: { packets: 1, characters: 2, firstMs: 10, lastMs: 10 },
    reasoning: { packets: 0, characters: 0 },
    tools: { packets: 0, characters: 0 },
  },
  finishReason: "stop", status: "answer",
  attemptId: "attempt:0f8fad5b-d9cb-469f-a165-70867728950e",
};

test("a run's record and relay lines come back and its report is saved privately", async () => {
  const home = makeHome();
  const caDir = path.join(home.root, "ca");
  execFileSync(path.join(source, "tests/support/make-test-ca.sh"), [caDir], { stdio: "ignore" });
  const standIn = await startStandIn(caDir);
  const stopWm = await startWindowManager();
  const s = await startSession({
    binary,
    env: { ...home.env, ZENDRIK_EXTRA_CA_FILE: path.join(caDir, "ca.pem") },
    log,
  });
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  try {
    const since = Date.now();
    assert.deepEqual(await invoke("agent_kernel_diagnostics", { record }), {
      ok: true,
      value: { recorded: true },
    });
    const local = await invoke("relay_proxy_url", {
      upstream: `https://127.0.0.1:${standIn.ports.https}/v1`,
    });
    assert.equal(local.ok, true, JSON.stringify(local));

    const response = await fetch(local.value + "/chat/completions", {
      method: "POST",
      headers: {
        "content-type": "application/json",
        "x-zendrik-run-id": "run-e2e",
        "x-zendrik-attempt-id": "attempt:0f8fad5b-d9cb-469f-a165-70867728950e",
      },
      body: JSON.stringify({ model: "m", messages: [{ role: "user", content: "hi" }] }),
    });
    assert.equal(response.status, 200);
    await response.text();

    let gathered;
    await waitFor(
      async () => {
        gathered = await invoke("diagnostics_report_logs", {
          runId: "run-e2e", sinceMs: since, untilMs: Date.now(),
        });
        return gathered.ok && gathered.value.relay.split("\n").length === 2;
      },
      { timeoutMs: 30000, what: "both relay lines of the run" },
    );
    assert.equal(gathered.value.relayCorrelation, "run_id");
    assert.match(gathered.value.relay, /"event":"started"/);
    assert.match(gathered.value.relay, /"event":"finished"/);
    assert.equal(JSON.parse(gathered.value.steps).runId, "run-e2e");
    assert.equal(gathered.value.storedReport, null);

    const saved = await invoke("diagnostics_save_report", {
      runId: "run-e2e", subject: "Run failed", body: "Details",
    });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(statSync(saved.value).mode & 0o777, 0o600);
    const again = await invoke("diagnostics_report_logs", { runId: "run-e2e" });
    assert.deepEqual(again.value.storedReport, { text: "Run failed\n\nDetails" });
  } finally {
    await s.stop();
    await stopWm();
    standIn.child.kill();
    home.remove();
  }
});
