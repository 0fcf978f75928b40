// The telemetry stand-in as the window tests use it: batches recorded and
// logged, the default answer, scripted answers in order with the last one
// repeating, a body of an exact size, and a hang that still records.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

const server = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "server.mjs");
const folder = mkdtempSync(path.join(os.tmpdir(), "telemetry-stand-in-"));
const logFile = path.join(folder, "batches.jsonl");
let child;
let origin;

before(async () => {
  child = spawn(process.execPath, [server, "--exit-with-stdin", "--log", logFile], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const [line] = await once(createInterface({ input: child.stdout }), "line");
  origin = JSON.parse(line).origin;
});

after(async () => {
  child.stdin.end();
  if (child.exitCode === null) await once(child, "exit");
  rmSync(folder, { recursive: true, force: true });
});

const post = (pathname, body, init = {}) =>
  fetch(origin + pathname, { method: "POST", headers: { "content-type": "application/json" }, body, ...init });
const script = (answers) => post("/__script", JSON.stringify(answers)).then((r) => assert.equal(r.status, 200));
const recorded = () => fetch(origin + "/__requests").then((r) => r.json());

test("each batch is recorded and logged, and answered 204 without a script", async () => {
  await post("/__reset", "");
  const answer = await post("/api/desktop/telemetry", '{"events":[{"name":"app_open"}]}');
  assert.equal(answer.status, 204);
  assert.equal(await answer.text(), "");
  const [batch] = await recorded();
  assert.equal(batch.path, "/api/desktop/telemetry");
  assert.equal(batch.headers["content-type"], "application/json");
  assert.equal(batch.body, '{"events":[{"name":"app_open"}]}');
  const logged = readFileSync(logFile, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.deepEqual(logged.at(-1), batch);
});

test("scripted answers are used in order and the last one repeats", async () => {
  await post("/__reset", "");
  await script([
    { status: 202, body: { ok: 1 } },
    { status: 200, body: "<p>hi</p>", contentType: "text/html" },
    { status: 200, bytes: 1048577 },
    { status: 500 },
  ]);
  const expected = [
    [202, "application/json", '{"ok":1}'],
    [200, "text/html", "<p>hi</p>"],
    [200, "application/json", `"${"a".repeat(1048575)}"`],
    [500, null, ""],
    [500, null, ""],
  ];
  for (const [status, type, body] of expected) {
    const answer = await post("/any/path", "{}");
    assert.equal(answer.status, status);
    assert.equal(answer.headers.get("content-type"), type);
    assert.equal(await answer.text(), body);
  }
  assert.equal((await recorded()).length, expected.length);
});

test("a hanging answer records the batch and never answers", async () => {
  await post("/__reset", "");
  await script({ hang: true });
  const giveUp = new AbortController();
  const pending = post("/api/desktop/telemetry", '{"held":true}', { signal: giveUp.signal });
  // The batch is recorded once its body is read, before any answer.
  while ((await recorded()).length === 0) await new Promise((resolve) => setImmediate(resolve));
  giveUp.abort();
  await assert.rejects(pending, { name: "AbortError" });
  assert.equal((await recorded())[0].body, '{"held":true}');
});
