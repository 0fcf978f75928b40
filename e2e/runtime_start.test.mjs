// The runtime start through the real window, then a quit from the tray as
// a user does it: the program exits within 5 s and its exit routine has
// stopped the runtime's whole process group.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// stand-in runtime (build/…/stand-ins/kavorent-runtime/kavorent-runtime-cpu;
// its worker kavorent-worker-cpu lies beside it).
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { clickMenuItem, itemId, QUIT_LABELS, startWatcher } from "./tray.mjs";
import { freePort, makeHome, scaled, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const standIn = process.env.ZENDRIK_RUNTIME_STAND_IN;
const here = path.dirname(fileURLToPath(import.meta.url));
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

// The stand-in pair as the managed runtime of the temporary home.
function installStandIn(home) {
  const bin = path.join(home.root, ".kavorent", "bin");
  mkdirSync(bin, { recursive: true });
  const worker = path.join(path.dirname(standIn), path.basename(standIn).replace("kavorent-runtime", "kavorent-worker"));
  for (const [from, name] of [[standIn, "kavorent-runtime"], [worker, "kavorent-worker"]]) {
    copyFileSync(from, path.join(bin, name));
    chmodSync(path.join(bin, name), 0o755);
  }
}

// Live processes of a group: zombies are ended processes (this machine's
// init may leave orphans unreaped) and do not count.
function liveGroupMembers(group) {
  const members = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue;
    }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === group && state !== "Z" && state !== "X") members.push(Number(name));
  }
  return members;
}

test("runtime_manager_start through the window; a tray quit stops the runtime's group", async () => {
  const home = makeHome();
  installStandIn(home);
  const record = path.join(home.root, "record");
  mkdirSync(record);
  const status = () => {
    const file = path.join(record, "status");
    return existsSync(file) && readFileSync(file, "utf8").trim();
  };
  const stub = await startWatcher();
  let group = 0;
  let s = null;
  try {
    s = await startSession({
      binary: path.join(here, "run-with-status.sh"),
      env: { ...home.env, ZENDRIK_E2E_BINARY: binary, ZENDRIK_E2E_RECORD: record, SHELL: "/bin/sh" },
      log,
    });
    const { session } = s;
    await waitFor(() => session.execute("return !!window.__zendrikShell"), {
      timeoutMs: 60000,
      what: "the command channel",
    });
    const base = `http://127.0.0.1:${await freePort()}`;
    const started = await session.invoke("runtime_manager_start", { payload: { baseUrl: base } });
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.equal(started.value.state, "running", JSON.stringify(started.value));
    assert.equal(started.value.managed, true);
    group = started.value.pid;
    assert.equal(started.value.system.pid, group);
    assert.notEqual(started.value.system.worker_pid, null);
    assert.ok(liveGroupMembers(group).length >= 2, "the runtime and its worker run");

    const service = await stub.item();
    // The time to the exit counts from the click, once the menu has it.
    await waitFor(async () => {
      const layout = await stub.layout(service);
      return QUIT_LABELS.some((label) => itemId(layout, label) !== undefined);
    }, { what: "the tray menu's quit item" });
    const clicked = Date.now();
    await clickMenuItem(stub, service, QUIT_LABELS);
    await waitFor(() => status() !== false, { what: "the exit", timeoutMs: 5000, intervalMs: 50 });
    assert.ok(Date.now() - clicked <= scaled(5000), `exited after ${Date.now() - clicked} ms`);
    assert.equal(status(), "0");
    assert.deepEqual(liveGroupMembers(group), [], "no process of the runtime's group remains");
  } finally {
    await s?.stop();
    await stub.stop();
    // Should the test have failed half-way, end what is left of the group.
    if (group > 0 && liveGroupMembers(group).length > 0) process.kill(-group, "SIGKILL");
    home.remove();
  }
});
