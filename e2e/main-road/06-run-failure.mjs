// The runtime stand-in restarted with "chat-status:500": a message loads
// the model, then its run fails with "Ошибка: …"; the report under the
// failed run is saved on the computer as a file only its owner reads
// (0600), and agent-model-steps.log holds the run's started and failed
// records. The runtime then restarts without the mode.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

import { STAND_IN_MODEL } from "./road.mjs";
import { openProjectChat, typeAndEnter, waitFor, waitForIdle, waitForReply, WAIT_MS } from "./ui.mjs";

export const title = "a model server error fails the run; its report is saved and its steps are logged";

// Every file named `name` beneath `folder`.
function filesNamed(folder, name) {
  return readdirSync(folder, { recursive: true })
    .map((entry) => path.join(folder, String(entry)))
    .filter((file) => path.basename(file) === name && statSync(file, { throwIfNoEntry: false })?.isFile());
}

export async function run(road) {
  const runtime = await road.standIn("runtime");
  const { session } = road;
  await runtime.restart("chat-status:500\n");
  try {
    await openProjectChat(road);
    const starts = road.payloads("Start").length;
    const asked = runtime.relay.requests.length;
    let runId = null;

    await road.sub("the model loaded, then the run failed", async () => {
      await typeAndEnter(session, "Привет");
      const reply = await waitForReply(session, (text) => text.includes("Ошибка: "), "the run's failure");
      await waitForIdle(session);
      const seen = runtime.relay.requests.slice(asked).map((r) => r.path);
      assert.ok(seen.includes(`/api/models/${STAND_IN_MODEL}/load`), JSON.stringify(seen));
      assert.ok(seen.includes("/v1/chat/completions"), JSON.stringify(seen));
      const start = road.payloads("Start").slice(starts);
      assert.equal(start.length, 1, JSON.stringify(start));
      const listed = await road.read("agent_kernel_request", { payload: { command: "List", scope: start[0].scope, chatId: start[0].chatId } });
      assert.equal(listed.ok, true, JSON.stringify(listed));
      const [failed] = listed.value.runs;
      assert.equal(failed?.state, "failed", JSON.stringify(listed.value));
      runId = failed.id;
      assert.ok(!reply.includes("echo:"), reply);
    });

    await road.sub("the run's steps in agent-model-steps.log", async () => {
      const [log] = await waitFor(() => {
        const found = filesNamed(road.home.root, "agent-model-steps.log");
        return found.length > 0 ? found : null;
      }, { what: "agent-model-steps.log", timeoutMs: WAIT_MS });
      const statuses = () =>
        readFileSync(log, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line)).filter((record) => record.runId === runId).map((record) => record.status);
      const both = await waitFor(() => {
        const seen = statuses();
        return seen.includes("started") && seen.includes("failed") ? seen : null;
      }, { what: "the run's started and failed records", timeoutMs: WAIT_MS }).catch((error) => {
        error.message += `; the run's records: ${JSON.stringify(statuses())}`;
        throw error;
      });
      assert.ok(both.indexOf("started") < both.lastIndexOf("failed"), JSON.stringify(both));
    });

    await road.sub("the run's report saved as a 0600 file", async () => {
      // The report's button under the failed run ("…отчёт…").
      await session.click(`//*[contains(@class,"chat-message--assistant")][last()]//button[contains(., "тчёт")]`, { timeoutMs: WAIT_MS });
      const report = await waitFor(() => readdirSync(road.home.root, { recursive: true })
        .map((entry) => path.join(road.home.root, String(entry)))
        // The report is written under a temporary name first, then renamed.
        .find((file) => file.includes(`${path.sep}reports${path.sep}`) && path.basename(file).includes(runId) && !path.basename(file).startsWith(".")), { what: "the saved report", timeoutMs: WAIT_MS });
      assert.equal(statSync(report).mode & 0o777, 0o600);
      const text = readFileSync(report, "utf8");
      assert.match(text, /^\[Zendrik [^\]]+\] /);
      assert.ok(text.includes(`Run ID: ${runId}`), text);
    });
  } finally {
    await road.sub("the runtime without the mode", () => runtime.restart(""));
  }
}
