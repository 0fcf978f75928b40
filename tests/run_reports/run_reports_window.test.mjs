// A run's problem report from the real main window's page under Xvfb: the
// page records a model call and registers the OpenAI-compatible stand-in
// with the relay; a request of the run goes through the relay; the page then
// gathers the run's lines and saves its report.
//
// The stand-in is the suite's (e2e/support/suite.mjs): HTTPS with a leaf of
// the suite's throw-away CA, which the program trusts.
//
// Runs in the suite e2e/suites/page_commands.test.mjs, on its program, or by
// itself under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names
// the program.
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { test } from "node:test";

import { standIn, useProgram } from "../../e2e/support/suite.mjs";
import { waitFor } from "../../e2e/webdriver.mjs";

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
  const provider = await standIn("openai-compatible");
  await standIn("window-manager");
  const s = await useProgram();
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  const since = Date.now();
  assert.deepEqual(await invoke("agent_kernel_diagnostics", { record }), {
    ok: true,
    value: { recorded: true },
  });
  const local = await invoke("relay_proxy_url", {
    upstream: `https://127.0.0.1:${provider.ports.https}/v1`,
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
});
