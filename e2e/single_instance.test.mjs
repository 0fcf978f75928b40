// One instance per user, deep links through the desktop, and the exit
// path, with the real program under Xvfb, openbox and a session bus.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, renameSync,
  statSync, writeFileSync,
} from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  activeWindow, interfaceShown, mainWindow, netState, pastWatchdog, run, startOpenbox, title,
} from "./desktop.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const here = path.dirname(fileURLToPath(import.meta.url));

function launch(home, args = [], program = binary) {
  const child = spawn(program, args, {
    env: { ...process.env, ...home.env, SHELL: "/bin/sh" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  child.stderrText = "";
  child.stderr.on("data", (d) => (child.stderrText += d));
  child.done = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  return child;
}

const socketFile = (home) => path.join(home.env.XDG_RUNTIME_DIR, "com.zendrik.desktop.sock");
const lockFile = (home) => path.join(home.env.XDG_RUNTIME_DIR, "com.zendrik.desktop.lock");
const lockIsFree = (home) => spawnSync("flock", ["-n", lockFile(home), "true"]).status === 0;
const stateFile = (home) => path.join(home.env.XDG_CONFIG_HOME, "com.zendrik.desktop/.window-state.json");

async function stop(child, signal = "SIGTERM") {
  if (child.exitCode === null && child.signalCode === null) child.kill(signal);
  return child.done;
}

async function withDesktop(fn) {
  const home = makeHome();
  const stopWm = await startOpenbox(home);
  const started = [];
  try {
    await fn(home, (...a) => {
      const c = launch(home, ...a);
      started.push(c);
      return c;
    });
  } finally {
    for (const c of started) await stop(c, "SIGKILL");
    await stopWm();
    home.remove();
  }
}

const primaryReady = (home) => waitFor(() => existsSync(socketFile(home)), { what: "the socket", timeoutMs: 60000 });
// Shown by the interface's first mode: a close before it would be undone.
const visibleMain = () => interfaceShown();
// Shown, and past the start-up watchdog as well (start-up is over once the
// interface has shown the window), which would also undo a close.
async function settledMain() {
  const id = await visibleMain();
  await pastWatchdog(Date.now());
  return id;
}

test("ten simultaneous launches give one window; SIGTERM ends the primary cleanly", async () => {
  await withDesktop(async (home, start) => {
    const launches = Array.from({ length: 10 }, () => start());
    const ended = [];
    await waitFor(() => launches.filter((c) => c.exitCode !== null).length === 9, {
      what: "nine launches to end", timeoutMs: 90000,
    });
    for (const c of launches) if (c.exitCode !== null) ended.push(c.exitCode);
    assert.deepEqual(ended, Array(9).fill(0));
    const primary = launches.find((c) => c.exitCode === null);
    const id = await visibleMain();
    // The primary handles the hand-overs on its main loop in order:
    // minimised and launched once more, the window comes back after all
    // nine.
    const minimised = () => netState(id).includes("_NET_WM_STATE_HIDDEN");
    run("xdotool", ["windowminimize", id]);
    await waitFor(minimised, { what: "the window minimised" });
    assert.deepEqual(await start().done, { code: 0, signal: null });
    await waitFor(() => !minimised() && mainWindow() === id, { what: "the window back" });
    assert.equal(run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).trim().split("\n").length, 1, id);
    assert.ok(!lockIsFree(home), "the primary holds the lock");

    primary.kill("SIGTERM");
    primary.kill("SIGTERM");  // a second request during the shutdown changes nothing
    assert.deepEqual(await primary.done, { code: 0, signal: null });
    assert.ok(existsSync(stateFile(home)), "window state saved");
    assert.ok(!existsSync(socketFile(home)), "no socket file");
    assert.ok(lockIsFree(home), "the lock is free");
  });
});

test("after a SIGKILL of the primary the next launch takes over the stale socket", async () => {
  await withDesktop(async (home, start) => {
    const first = start();
    await primaryReady(home);
    first.kill("SIGKILL");
    await first.done;
    assert.ok(existsSync(socketFile(home)), "the stale socket stays");
    const second = start();
    await visibleMain();
    assert.equal(second.exitCode, null, "the new launch runs as the primary");
    const third = start();
    assert.deepEqual(await third.done, { code: 0, signal: null });
  });
});

test("a launch without arguments shows the hidden window and makes it active", async () => {
  await withDesktop(async (home, start) => {
    start();
    await primaryReady(home);
    const id = await settledMain();
    run("wmctrl", ["-c", title]);
    await waitFor(() => !mainWindow(), { what: "the close to hide the window" });
    const again = start();
    assert.deepEqual(await again.done, { code: 0, signal: null });
    await waitFor(() => mainWindow() === id, { what: "the window back" });
    await waitFor(() => activeWindow() === id, { what: "the window active" });
  });
});

test("gio open of the mail address shows the hidden window of the running app", async () => {
  await withDesktop(async (home, start) => {
    start();
    await primaryReady(home);
    await settledMain();
    run("wmctrl", ["-c", title]);
    await waitFor(() => !mainWindow(), { what: "hidden" });
    const gio = spawnSync("gio", ["open", "zendrik-desktop://mail/complete"], {
      env: { ...process.env, ...home.env }, encoding: "utf8", timeout: 20000,
    });
    assert.equal(gio.status, 0, gio.stderr);
    await visibleMain();
  });
});

test("the entry written for a folder whose name holds a space still starts the program", async () => {
  await withDesktop(async (home) => {
    const dir = path.join(home.root, "Zendrik App");
    mkdirSync(dir);
    const copy = path.join(dir, "zendrik-desktop");
    copyFileSync(binary, copy);
    spawnSync("chmod", ["755", copy]);
    const first = launch(home, [], copy);
    await primaryReady(home);
    await visibleMain();
    assert.deepEqual(await stop(first), { code: 0, signal: null });
    const entry = path.join(home.env.XDG_DATA_HOME, "applications/com.zendrik.desktop.desktop");
    const gio = spawnSync("gio", ["launch", entry], {
      env: { ...process.env, ...home.env, SHELL: "/bin/sh" }, encoding: "utf8", timeout: 20000,
    });
    assert.equal(gio.status, 0, gio.stderr);
    await primaryReady(home);
    // Stop it by its pid: the process whose executable is our copy.
    const pid = readdirSync("/proc").find((p) => {
      try { return /^\d+$/.test(p) && readlinkSync(`/proc/${p}/exe`) === copy; } catch { return false; }
    });
    assert.ok(pid, "started from the entry");
    process.kill(Number(pid), "SIGTERM");
    await waitFor(() => !existsSync(`/proc/${pid}`) || statSync(`/proc/${pid}`) === null, { what: "the exit" }).catch(() => {});
  });
});

test("SIGHUP takes the same exit path: status 0, state saved, lock free, no socket", async () => {
  await withDesktop(async (home, start) => {
    const primary = start();
    await primaryReady(home);
    await visibleMain();
    primary.kill("SIGHUP");
    assert.deepEqual(await primary.done, { code: 0, signal: null });
    assert.ok(existsSync(stateFile(home)), "window state saved");
    assert.ok(!existsSync(socketFile(home)), "no socket file");
    assert.ok(lockIsFree(home), "the lock is free");
  });
});

// The program copied into a folder of its own, so that the test can replace
// it the way an update does (a new file renamed over the old one).
test("restart keeps the pid, starts afresh (2 login-shell starts) and runs the replaced executable", async () => {
  await withDesktop(async (home) => {
    const dir = path.join(home.root, "app");
    mkdirSync(dir);
    const program = path.join(dir, "zendrik-desktop");
    const install = (to) => {
      copyFileSync(binary, to);
      chmodSync(to, 0o755);
    };
    install(program);
    // The login shell asked for PATH at every start counts its runs.
    const starts = path.join(home.root, "shell-starts");
    const shell = path.join(home.root, "fake-shell");
    writeFileSync(shell, `#!/bin/sh\necho start >> '${starts}'\n`, { mode: 0o755 });
    const count = () => (existsSync(starts) ? readFileSync(starts, "utf8").split("\n").filter(Boolean).length : 0);
    const record = path.join(home.root, "record");
    mkdirSync(record);
    const s = await startSession({
      binary: path.join(here, "run-with-status.sh"),
      env: { ...home.env, SHELL: shell, ZENDRIK_E2E_BINARY: program, ZENDRIK_E2E_RECORD: record },
    });
    try {
      await visibleMain();
      const pid = Number(readFileSync(path.join(record, "pid"), "utf8"));
      const startTime = () => readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[21];
      const before = startTime();
      assert.equal(count(), 1);
      assert.equal(readlinkSync(`/proc/${pid}/exe`), program);

      install(`${program}.new`);
      renameSync(`${program}.new`, program);
      assert.equal(readlinkSync(`/proc/${pid}/exe`), `${program} (deleted)`);

      await s.session.invoke("plugin:process|restart").catch(() => {});
      await waitFor(() => count() === 2, { what: "the second login-shell start", timeoutMs: 60000 });
      assert.equal(readlinkSync(`/proc/${pid}/exe`), program, "the new file, not the deleted one");
      assert.equal(startTime(), before, "the same process");
      assert.ok(!existsSync(path.join(record, "status")), "the process did not end");
      await primaryReady(home);
      // The new image's interface showing the window comes after its start:
      // a third start would have been counted by then.
      await visibleMain();
      assert.equal(count(), 2);
      process.kill(pid, "SIGTERM");
      await waitFor(() => existsSync(path.join(record, "status")), { what: "the exit" });
      assert.equal(readFileSync(path.join(record, "status"), "utf8").trim(), "0");
    } finally {
      await s.stop();
    }
  });
});
