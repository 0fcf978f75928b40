// An MCP server started from the real main window's page under Xvfb: it is
// listed, and after the application's exit no process of its group is left.
// The server-file chooser asks the (stand-in) desktop portal on the session
// bus and answers the chosen file.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { once } from "node:events";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { makeHome, startSession, waitFor } from "../../e2e/webdriver.mjs";
import { startWindowManager } from "../../e2e/x11.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const everything = path.join(here, "peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js");

// pid, state and process group of every process, from /proc.
function processes() {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const cmdline = readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0").join(" ");
      out.push({ pid: Number(name), state: fields[0], pgid: Number(fields[2]), cmdline });
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

const liveInGroup = (pgid) => processes().filter((p) => p.pgid === pgid && p.state !== "Z");

test("a server started from the page is listed and ends with the application", async () => {
  assert.ok(existsSync(everything), "the npm peers are missing: run scripts/setup");
  const home = makeHome();
  const record = path.join(home.root, "record");
  mkdirSync(record, { recursive: true });
  const stopWm = await startWindowManager();
  const s = await startSession({
    binary: path.join(here, "../../e2e/run-with-status.sh"),
    env: { ...home.env, ZENDRIK_E2E_BINARY: binary, ZENDRIK_E2E_RECORD: record },
    log,
  });
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  try {
    const started = await invoke("mcp_start_server", {
      id: "everything",
      command: process.execPath,
      args: [everything, "stdio"],
    });
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.equal(started.value.protocolVersion, "2025-06-18");
    assert.match(started.value._zendrikBinding.configDigest, /^[0-9a-f]{64}$/);
    assert.deepEqual(await invoke("mcp_running_servers", {}), { ok: true, value: ["everything"] });

    const server = processes().find((p) => p.cmdline.includes(everything) && p.state !== "Z");
    assert.ok(server, "the server runs");
    assert.equal(server.pgid, server.pid, "the server leads its own group");

    await invoke("plugin:process|exit", { code: 0 }).catch(() => {});
    await waitFor(() => existsSync(path.join(record, "status")), { timeoutMs: 30000, what: "the exit" });
    assert.deepEqual(liveInGroup(server.pgid), [], "no process of the server's group is left");
  } finally {
    await s.stop();
    await stopWm();
    home.remove();
  }
});

test("the server-file chooser asks the portal and answers the chosen file", async () => {
  const home = makeHome();
  const portalLog = path.join(home.root, "portal.log");
  const stub = spawn(
    "/usr/bin/python3",
    [path.join(here, "../support/portal-file-chooser.py"), portalLog, "0", "file:///opt/my%20server/run"],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const [ready] = await once(stub.stdout, "data");
  assert.equal(String(ready).trim(), "ready");
  const stopWm = await startWindowManager();
  const s = await startSession({ binary, env: home.env, log });
  try {
    const chosen = await s.session.invoke("mcp_choose_server_file", {});
    assert.deepEqual(chosen, { ok: true, value: "/opt/my server/run" });
    const request = JSON.parse(readFileSync(portalLog, "utf8").trim().split("\n").at(-1));
    assert.equal(request.title, "Выберите файл MCP-сервера");
    assert.equal(request.options.modal, true);
    assert.equal(request.options.filters, undefined);
    assert.equal(request.options.current_folder, `${home.env.HOME}\0`);
    // The window's X11 id once it is on screen; none before.
    assert.match(request.parent, /^(x11:[0-9a-f]+)?$/);
  } finally {
    await s.stop();
    await stopWm();
    stub.kill();
    home.remove();
  }
});
