// The interface's MCP layer in the real main window, loaded from the
// product's own chunk: it starts the recording MCP server of
// tests/mcp/peers, calls its 10-second `sleep` and aborts the call after
// 300 ms. Exactly one `mcp_cancel_request`, with the call's own context,
// crosses the command channel (counted from the channel's request events,
// since window.__zendrikShell is frozen), and the call settles before the server
// finishes sleeping. A call whose signal is already aborted sends nothing.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { builtModulePath } from "./support/page-module.mjs";
import { standIn, testFolder, useProgram } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const recordingServer = path.join(here, "../tests/mcp/peers/recording-server.mjs");
const layerModule = "/" + builtModulePath("src/chat/mcp/index.ts");

const logged = (file) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line))
    : [];

test("an aborted call sends one cancel with its context and settles before the server's sleep ends", async () => {
  assert.ok(existsSync(path.join(here, "../tests/mcp/peers/node_modules")), "the npm peers are missing: run scripts/setup");
  const recording = path.join(testFolder("mcp-layer"), "recording.log");
  await standIn("window-manager");
  const s = await useProgram();
  await waitFor(() => s.session.execute("return Boolean(window.zendrikDesktop);"), { what: "the page's bridge", timeoutMs: 60000 });
  const outcome = await s.session.execute(
    `const [modulePath, node, server, recording] = arguments;
     return import(modulePath).then(async ({ McpLayer }) => {
       // Every command the page sends leaves as one "zendrik:shell-request"
       // event on the document (the shell object itself is frozen).
       const cancels = [];
       document.addEventListener("zendrik:shell-request", (event) => {
         const request = JSON.parse(event.detail);
         if (request.cmd === "mcp_cancel_request") cancels.push(request.args);
       });
       const layer = new McpLayer(window.zendrikDesktop);
       await layer.start({ id: "recording", transport: "stdio", command: node, args: [server], env: { RECORDING_LOG: recording }, cwd: null, framing: "ndjson", enabled: true });
       const state = layer.state("recording");
       if (state.status !== "running") return { failed: state.error };
       const binding = state.binding;

       const early = new AbortController();
       early.abort();
       const preAborted = await layer.call("recording", "sleep", { ms: 10 }, { connectionBinding: binding, signal: early.signal }).then(() => null, (e) => e);
       const cancelsBefore = cancels.length;

       const controller = new AbortController();
       const began = Date.now();
       const call = layer.call("recording", "sleep", { ms: 10000 }, { connectionBinding: binding, signal: controller.signal, chatId: "chat-e2e", runId: "run-e2e" });
       setTimeout(() => controller.abort(new Error("stopped by the test")), 300);
       const settled = await call.then(() => "resolved", (e) => "rejected: " + (e && e.message ? e.message : String(e)));
       const settledAfter = Date.now() - began;
       await layer.stop("recording");
       return { preAborted, cancelsBefore, cancels, settled, settledAfter };
     });`,
    [layerModule, process.execPath, recordingServer, recording],
    120000,
  );
  assert.equal(outcome.failed, undefined, `the server did not start: ${outcome.failed}`);
  assert.equal(outcome.preAborted.code, "mcp_cancelled");
  assert.equal(outcome.cancelsBefore, 0, "a call aborted before sending cancels nothing");
  // Whichever answers first: the abort itself, or the native side's
  // answer to the cancelled call.
  assert.match(outcome.settled, /^rejected: (stopped by the test|Ожидание результата отменено)/);
  assert.equal(outcome.cancels.length, 1, JSON.stringify(outcome.cancels));
  const [cancel] = outcome.cancels;
  assert.equal(cancel.id, "recording");
  assert.deepEqual(
    { chatId: cancel.context.chatId, runId: cancel.context.runId, operationId: cancel.context.operationId, scope: cancel.context.scope },
    { chatId: "chat-e2e", runId: "run-e2e", operationId: "run-e2e", scope: { accountId: "interactive", workspaceId: "interactive" } },
  );
  assert.ok(outcome.settledAfter < 10000, `settled after ${outcome.settledAfter} ms`);
  const events = logged(recording);
  assert.equal(events.filter((e) => e.event === "call" && e.name === "sleep").length, 1, "only the second call reached the server");
  assert.equal(events.filter((e) => e.event === "sleep-end" && e.ms === 10000).length, 0, "the call settled before the sleep ended");
});
