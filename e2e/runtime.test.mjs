// The runtime manager through the real window's command channel: the status
// of a runtime stand-in that runs, of a base where nothing listens, and the
// machine summary.
//
// Runs in the suite e2e/suites/runtime_window.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// stand-in runtime (build/…/stand-ins/kavorent-runtime/kavorent-runtime-cpu).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { suiteHome, useProgram } from "./support/suite.mjs";
import { freePort, waitFor } from "./webdriver.mjs";

const standIn = process.env.ZENDRIK_RUNTIME_STAND_IN;

// Calls a command as the interface does and gives {ok, value, keys} or
// {ok, error}. `keys` is the order of the answer's members as the page got
// them (the driver's own JSON does not keep member order).
const invoke = (session, name, args) =>
  session.execute(`
    return window.__zendrikShell.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value, keys: Object.keys(value ?? {}) }),
            (error) => ({ ok: false, error }));`);

test("runtime_manager_status and machine_memory answer through the window", async () => {
  // The runtime's folder is the program's HOME's.
  const home = suiteHome();
  const configDir = path.join(home.root, ".kavorent");
  mkdirSync(configDir, { recursive: true });
  const port = await freePort();
  const runtime = spawn(standIn, [], {
    env: { HOME: home.root, KAVORENT_PORT: String(port), KAVORENT_CONFIG_DIR: configDir },
    stdio: ["ignore", "ignore", "pipe"],
  });
  // What the stand-in said and the last status seen name the cause when the
  // wait below runs out.
  let said = "";
  runtime.stderr.on("data", (chunk) => (said += chunk));
  let lastStatus = null;
  try {
    const { session } = await useProgram();
    await waitFor(() => session.execute("return !!window.__zendrikShell"), {
      timeoutMs: 60000,
      what: "the command channel",
    });
    const base = `http://127.0.0.1:${port}`;
    const running = await waitFor(
      async () => {
        if (runtime.exitCode !== null || runtime.signalCode !== null)
          throw new Error(`the stand-in ended (${runtime.exitCode ?? runtime.signalCode}): ${said}`);
        const answer = await invoke(session, "runtime_manager_status", { payload: { baseUrl: base } });
        lastStatus = answer;
        return answer.ok && answer.value.state === "running" ? answer : null;
      },
      { timeoutMs: 60000, what: "the stand-in seen running" },
    ).catch((e) => {
      throw new Error(`${e.message}; last status ${JSON.stringify(lastStatus)}; the stand-in said: ${said}`);
    });
    assert.deepEqual(running.keys, [
      "binaryFound", "binaryPath", "computeFallback", "dataDir", "detail", "endpointState", "error",
      "logPath", "managed", "modelsDir", "pid", "state", "system",
    ]);
    const status = running.value;
    assert.equal(status.detail, "external process");
    assert.equal(status.endpointState, "ready");
    assert.equal(status.system.service, "kavorent-runtime");
    assert.equal(status.system.pid, runtime.pid);
    assert.equal(status.dataDir, path.join(home.root, ".kavorent"));

    const idle = await invoke(session, "runtime_manager_status", {
      payload: { baseUrl: `http://127.0.0.1:${await freePort()}` },
    });
    assert.equal(idle.ok, true);
    assert.equal(idle.value.system, null);
    assert.equal(idle.value.managed, false);

    const refused = await invoke(session, "runtime_manager_status", { payload: { contextLength: 8192.5 } });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /invalid args `payload` for command `runtime_manager_status`/);

    const memory = await invoke(session, "machine_memory", {});
    assert.equal(memory.ok, true, JSON.stringify(memory));
    assert.deepEqual(memory.keys.slice(0, 5), ["totalBytes", "availableBytes", "cpuName", "cpuCount", "unified"]);
    assert.ok(memory.value.totalBytes > 0);
    assert.equal(memory.value.platform, "linux");
    assert.equal(typeof memory.value.cpuName, "string");
  } finally {
    if (runtime.exitCode === null && runtime.signalCode === null) {
      runtime.kill("SIGTERM");
      await new Promise((r) => runtime.once("exit", r));
    }
  }
});
