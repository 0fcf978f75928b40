// Usage telemetry and the page's error log in the real window, against the
// telemetry stand-in named at the program's start: the first batch after
// the start (a lower-case install id, the version, the system, "app_open"
// and the views counted on the seeded workspace); "Только на этом
// устройстве" empties the queue and a send forced afterwards posts
// nothing; an uncaught page error lands as one line in the private
// webview-errors.log.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { seedState, startNodeStandIn } from "./account.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const QUEUE = "zendrik-desktop.telemetry.queue";
const OPEN_DAY = "zendrik-desktop.telemetry.open-day";
const telemetryModule = "/" + builtModulePath("src/frame/telemetry/start.ts");
const localOnlySwitch = '.settings-row[data-label="Только на этом устройстве"] [role=switch]';

test("the first batch reaches the service; local-only mode empties the queue and sends nothing; a page error is logged privately", async () => {
  const home = makeHome();
  const service = await startNodeStandIn("stand-ins/telemetry/server.mjs");
  const env = { ...home.env, ZENDRIK_TELEMETRY_URL: `${service.origin}/api/desktop/telemetry` };
  const received = async () => (await (await fetch(`${service.origin}/__requests`)).json()).map((r) => ({ path: r.path, batch: JSON.parse(r.body) }));
  let s = null;
  try {
    s = await startSession({ binary, env, log });
    const { session } = s;
    // The client started on the welcome page; what it kept and sent there
    // is forgotten, so the first batch counted is the seeded workspace's.
    await waitFor(() => session.execute("return localStorage.getItem(arguments[0]) !== null", [OPEN_DAY]), {
      what: "the client's start", timeoutMs: 60000,
    });
    await session.execute("localStorage.removeItem(arguments[0]); localStorage.removeItem(arguments[1]); return true;", [OPEN_DAY, QUEUE]);
    await fetch(`${service.origin}/__reset`, { method: "POST" });
    await seedState(session);

    // Sent 8 s after the start: waited for as the stand-in's record.
    const [first] = await waitFor(async () => {
      const all = await received();
      return all.length > 0 ? all : null;
    }, { what: "the first batch", timeoutMs: 90000, intervalMs: 250 });
    assert.equal(first.path, "/api/desktop/telemetry");
    assert.match(first.batch.install_id, /^[0-9a-f-]{36}$/);
    assert.equal(first.batch.context.app_version, "0.0.16");
    assert.equal(first.batch.context.os, "linux");
    const names = first.batch.events.map((e) => e.name);
    assert.ok(names.includes("app_open"), `events: ${names}`);
    const usage = first.batch.events.find((e) => e.name === "usage");
    assert.ok(usage && Object.values(usage.props.views ?? {}).some((n) => n >= 1), `usage: ${JSON.stringify(usage)}`);

    // Local-only mode: a queued event is dropped and nothing more is sent.
    await session.execute(
      "localStorage.setItem(arguments[0], JSON.stringify([{ id: 'kept-1', name: 'setup_step', at: new Date().toISOString(), props: {} }])); return true;",
      [QUEUE],
    );
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="capabilities"]');
    await session.click(localOnlySwitch);
    await waitFor(() => session.execute("return localStorage.getItem(arguments[0]) === '[]'", [QUEUE]), { what: "the queue emptied", timeoutMs: 30000 });
    const before = (await received()).length;
    await session.execute("return import(arguments[0]).then((m) => m.sendTelemetryNow()).then(() => true)", [telemetryModule]);
    assert.equal((await received()).length, before);
    assert.equal(await session.execute("return localStorage.getItem(arguments[0])", [QUEUE]), "[]");

    // An uncaught error with a line feed: one line in the private log.
    await session.execute('setTimeout(() => { throw new Error("первая\\nвторая"); }, 0); return true;');
    const logFile = path.join(env.XDG_DATA_HOME, "com.zendrik.desktop", "logs", "webview-errors.log");
    const errorLines = () => (existsSync(logFile) ? readFileSync(logFile, "utf8").split("\n").filter((l) => l.includes("первая")) : []);
    const lines = await waitFor(() => (errorLines().length > 0 ? errorLines() : null), { what: "the error's line", timeoutMs: 30000 });
    assert.equal(lines.length, 1);
    assert.match(lines[0], /^unix:\d+ v0\.0\.16 \[window\] Error: первая ⏎ вторая/);
    assert.equal(statSync(logFile).mode & 0o777, 0o600);
  } finally {
    await s?.stop();
    service.child.kill("SIGTERM");
    home.remove();
  }
});
