// The real program under WebKitWebDriver: the hidden main window and the
// watchdog, the command channel, the content-security policy, navigation
// rules, the scripts a start reads, a close request, persistent web
// storage, exit codes, the window-state file, SIGTERM and restart.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { makeHome, scaled, startSession, waitFor } from "./webdriver.mjs";
import { geometry, minSize, screenSize, startWindowManager, visibleWindows, wmctrl, xdotool } from "./x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
// The product's interface sets a window mode as soon as it boots, which shows
// the window and fixes its size. The watchdog and the free-size window state
// are therefore exercised with the shell alone: the harness runs the same
// shell with a fixture page that sets no mode.
const shellOnly = process.env.ZENDRIK_SHELL_HARNESS;
const here = path.dirname(fileURLToPath(import.meta.url));
const title = "Zendrik Desktop";
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

// Watches the display from before the program starts and notes when a
// window of ours first shows (the poll is unref'd: a failed test does not
// keep it alive).
function watchFirstShow() {
  const since = Date.now();
  let shownAt = null;
  const timer = setInterval(() => {
    if (shownAt === null && visibleWindows(title).length) shownAt = Date.now();
  }, 50);
  timer.unref();
  return {
    since,
    // Milliseconds from the watch's start to the window's first showing.
    async shownAfter() {
      try {
        await waitFor(() => shownAt !== null, { timeoutMs: 60000, what: "the watchdog to show the window" });
      } finally {
        clearInterval(timer);
      }
      return shownAt - since;
    },
    stop: () => clearInterval(timer),
  };
}

// The watchdog shows a hidden main window 4 s after start-up: never sooner
// after the program was started (a little slack for the clocks).
const kWatchdogMs = 4000;
const kClockSlackMs = 100;

test("the main window starts hidden, the watchdog shows it centred at 620x520, a close hides it", async () => {
  const home = makeHome();
  const stopWm = await startWindowManager();
  const watch = watchFirstShow();
  let s;
  try {
    s = await startSession({ binary: shellOnly, env: home.env, log });
    // Start-up is over before the driver's session exists.
    const sessionAfter = Date.now() - watch.since;
    const shownAfter = await watch.shownAfter();
    assert.ok(shownAfter >= kWatchdogMs - kClockSlackMs, `hidden until the watchdog: shown after ${shownAfter} ms`);
    assert.ok(shownAfter - sessionAfter <= scaled(kWatchdogMs + 5000),
      `shown ${shownAfter - sessionAfter} ms after the session started`);
    const [id] = visibleWindows(title);
    const g = geometry(id);
    const screen = screenSize();
    assert.equal(g.width, 620);
    assert.equal(g.height, 520);
    // Centred (the frame of the window manager shifts it a little).
    assert.ok(Math.abs(g.x + g.width / 2 - screen.width / 2) <= 40, JSON.stringify(g));
    assert.ok(Math.abs(g.y + g.height / 2 - screen.height / 2) <= 40, JSON.stringify(g));
    assert.deepEqual(minSize(id), { width: 560, height: 480 });

    wmctrl("-c", title);
    await waitFor(() => visibleWindows(title).length === 0, { what: "the close to hide the window" });
    assert.equal(await s.session.url(), "app://localhost/index.html", "the process lives on");
  } finally {
    watch.stop();
    await s?.stop();
    await stopWm();
    home.remove();
  }
});

// A loopback service that records the path of every request it gets.
async function withRecordingServer(fn) {
  const paths = [];
  const server = http.createServer((req, res) => {
    paths.push(req.url);
    res.setHeader("content-type", "text/html");
    res.end("<!doctype html><p>recorded</p>");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  try {
    return await fn(`http://127.0.0.1:${server.address().port}`, paths);
  } finally {
    server.close();
  }
}

test("the page reaches commands only through the channel; the policy holds; navigation stays on app://", async () => {
  const home = makeHome();
  // The shell writes one debug line per refused navigation (to standard
  // output, which reaches the driver's output): the sign that an attempt
  // has been dealt with.
  const s = await startSession({ binary, env: { ...home.env, G_MESSAGES_DEBUG: "all" }, log });
  const { session } = s;
  const output = () => s.output.join("");
  try {
    assert.deepEqual(await session.invoke("plugin:app|version"), { ok: true, value: "0.0.16" });
    assert.deepEqual(await session.invoke("nope"), { ok: false, error: "Command nope not found" });
    assert.deepEqual(await session.invoke("plugin:window|set_size", { width: 10, height: 10 }), {
      ok: false,
      error: "Command plugin:window|set_size not allowed by ACL",
    });
    assert.equal(
      await session.execute("return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zendrikShell)"),
      "undefined",
      "no handler in the main world",
    );
    // The page knows which catalogue commands this build binds.
    assert.deepEqual(
      await session.execute(`const c = window.__zendrikShell.commands;
        return [Object.isFrozen(c), c.includes("desktop_settings_get"), c.includes("webview_error_log"), c.includes("codex_check_status"), c.includes("plugin:app|version")];`),
      [true, true, true, false, false],
    );
    const csp = await session.execute("return fetch('/index.html').then((r) => r.headers.get('content-security-policy'))");
    assert.match(csp, /script-src 'self'/);
    assert.doesNotMatch(csp, /unsafe-eval/);
    assert.match(await session.execute("try { eval('1'); return 'ran'; } catch (e) { return e.name; }"), /EvalError/);

    await withRecordingServer(async (origin, paths) => {
      // Every way a page moves its top frame; none may reach the service.
      // Each waits for the line that says the attempt was dealt with: the
      // shell's refusal, or for a file the engine's own.
      const refusal = (target) => `Navigation to \`${target}\` refused`;
      const attempts = [
        ["an assignment to location.href", `${origin}/href`, "location.href = arguments[0];", refusal],
        ["location.replace", `${origin}/replace`, "location.replace(arguments[0]);", refusal],
        ["a link click", `${origin}/link`, "const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a); a.click();", refusal],
        ["a form sent with POST", `${origin}/form`, "const f = document.createElement('form'); f.method = 'post'; f.action = arguments[0]; document.body.append(f); f.submit();", refusal],
        ["a file", "file:///etc/hostname", "location.href = arguments[0];", (target) => `Not allowed to load local resource: ${target}`],
      ];
      for (const [how, target, script, line] of attempts) {
        await session.execute(`${script} return true;`, [target]);
        await waitFor(() => output().includes(line(target)), { timeoutMs: 15000, what: `the refusal of ${how}` });
        assert.equal(await session.url(), "app://localhost/index.html", `after ${how}`);
        assert.equal(await session.execute("return typeof window.__zendrikShell"), "object", `after ${how}`);
      }
      // Frames inside the page may still show other pages: a loopback frame
      // loads, which also shows the service records what reaches it.
      const framed = await session.execute(`
        return new Promise((resolve) => {
          const f = document.createElement("iframe");
          f.onload = () => resolve(true);
          f.src = arguments[0];
          document.body.append(f);
        });`, [`${origin}/frame`]);
      assert.equal(framed, true);
      assert.deepEqual(paths, ["/frame"], "the top-frame attempts sent no request");
    });
  } finally {
    await s.stop();
    home.remove();
  }
});

test("a start reads each script of the first screen from app:// once", async () => {
  const home = makeHome();
  // The shell writes one debug line per app:// request.
  const s = await startSession({ binary, env: { ...home.env, G_MESSAGES_DEBUG: "all" }, log });
  try {
    // The first screen exists only once every chunk it is built from has
    // been fetched and run.
    await waitFor(
      () => s.session.execute("return document.querySelector('.app-step .welcome, .app-step .workspace') !== null"),
      { timeoutMs: 30000, what: "the first screen" },
    );
    const reads = new Map();
    for (const [, asset] of s.output.join("").matchAll(/app:\/\/ request for (\/assets\/\S+\.js)/g)) {
      reads.set(asset, (reads.get(asset) ?? 0) + 1);
    }
    assert.ok(reads.size > 1, `scripts read: ${[...reads.keys()].join(", ")}`);
    assert.deepEqual(
      [...reads].filter(([, n]) => n > 1),
      [],
      "no script is requested twice (a preload the engine does not reuse would be)",
    );
  } finally {
    await s.stop();
    home.remove();
  }
});

test("localStorage and IndexedDB written in one run are read in the next", async () => {
  const home = makeHome();
  try {
    const first = await startSession({ binary, env: home.env, log });
    await first.session.execute(`
      localStorage.setItem("zendrik-desktop.e2e", "kept");
      return new Promise((resolve, reject) => {
        const open = indexedDB.open("e2e", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("s");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction("s", "readwrite");
          tx.objectStore("s").put("stored", "k");
          tx.oncomplete = () => resolve(true);
        };
      });`);
    await first.stop();
    const second = await startSession({ binary, env: home.env, log });
    try {
      const read = await second.session.execute(`
        return new Promise((resolve) => {
          const open = indexedDB.open("e2e", 1);
          open.onupgradeneeded = () => open.result.createObjectStore("s");
          open.onsuccess = () => {
            const get = open.result.transaction("s").objectStore("s").get("k");
            get.onsuccess = () => resolve([localStorage.getItem("zendrik-desktop.e2e"), get.result]);
          };
        });`);
      assert.deepEqual(read, ["kept", "stored"]);
    } finally {
      await second.stop();
    }
  } finally {
    home.remove();
  }
});

// Starts the program through run-with-status.sh, which records its pid and
// exit status in `record`.
function recordingSession(home, record, program = binary) {
  mkdirSync(record, { recursive: true });
  return startSession({
    binary: path.join(here, "run-with-status.sh"),
    env: { ...home.env, ZENDRIK_E2E_BINARY: program, ZENDRIK_E2E_RECORD: record },
    log,
  });
}

const socketFile = (home) => path.join(home.env.XDG_RUNTIME_DIR, "com.zendrik.desktop.sock");
// The single-instance socket's identity: each start makes it afresh.
const socketId = (home) => {
  try {
    const st = statSync(socketFile(home));
    return `${st.ino}:${st.ctimeMs}`;
  } catch {
    return null;
  }
};
const stateFile = (home) => path.join(home.env.XDG_CONFIG_HOME, "com.zendrik.desktop", ".window-state.json");
const readStatus = (record) => existsSync(path.join(record, "status")) && readFileSync(path.join(record, "status"), "utf8").trim();

async function shownWindow() {
  const [id] = await waitFor(() => visibleWindows(title).length && visibleWindows(title), {
    timeoutMs: 30000,
    what: "the window to show",
  });
  return id;
}

test("exit {code:3} and SIGTERM save the window state atomically; the next start restores it hidden", async () => {
  const home = makeHome();
  const file = stateFile(home);
  try {
    // A state file that the exit must replace, not rewrite in place.
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, "{}");
    const inodeBefore = statSync(file).ino;

    const record = path.join(home.root, "run1");
    const first = await recordingSession(home, record, shellOnly);
    const id = await shownWindow();
    xdotool("windowsize", id, 700, 560);
    xdotool("windowmove", id, 100, 120);
    await waitFor(() => {
      const g = geometry(id);
      return g.width === 700 && g.x === 100 && g.y === 120;
    }, { what: "the resize and move" });
    await first.session.invoke("plugin:process|exit", { code: 3 }).catch(() => {});
    await waitFor(() => readStatus(record) !== false, { what: "the exit" });
    assert.equal(readStatus(record), "3");
    await first.stop();
    assert.notEqual(statSync(file).ino, inodeBefore, "replaced by rename");
    assert.deepEqual(readdirSync(path.dirname(file)).filter((n) => n !== ".window-state.json"), []);
    const saved = JSON.parse(readFileSync(file, "utf8")).main;
    assert.deepEqual([saved.width, saved.height, saved.x, saved.y], [700, 560, 100, 120]);

    // Restored size and place, still hidden until the watchdog.
    const record2 = path.join(home.root, "run2");
    const watch = watchFirstShow();
    const second = await recordingSession(home, record2, shellOnly);
    const shownAfter = await watch.shownAfter();
    assert.ok(shownAfter >= kWatchdogMs - kClockSlackMs, `hidden until the watchdog: shown after ${shownAfter} ms`);
    const g = geometry(await shownWindow());
    assert.deepEqual([g.width, g.height, g.x, g.y], [700, 560, 100, 120]);
    // SIGTERM takes the same path.
    xdotool("windowmove", visibleWindows(title)[0], 200, 150);
    await waitFor(() => geometry(visibleWindows(title)[0]).x === 200, { what: "the move" });
    process.kill(Number(readFileSync(path.join(record2, "pid"), "utf8")), "SIGTERM");
    await waitFor(() => readStatus(record2) !== false, { what: "the SIGTERM exit" });
    assert.equal(readStatus(record2), "0");
    await second.stop();
    const after = JSON.parse(readFileSync(file, "utf8")).main;
    assert.deepEqual([after.x, after.y], [200, 150]);

    // A position on no monitor is centred.
    writeFileSync(file, JSON.stringify({ main: { ...after, x: 5000, y: 4000 } }));
    const third = await recordingSession(home, path.join(home.root, "run3"), shellOnly);
    try {
      const c = geometry(await shownWindow());
      const screen = screenSize();
      assert.equal(c.x, Math.round((screen.width - c.width) / 2));
      assert.equal(c.y, Math.round((screen.height - c.height) / 2));
    } finally {
      await third.stop();
    }
  } finally {
    home.remove();
  }
});

test("restart execs the same program with the same pid and argv", async () => {
  const home = makeHome();
  const record = path.join(home.root, "run");
  try {
    const s = await recordingSession(home, record);
    const pid = Number(readFileSync(path.join(record, "pid"), "utf8"));
    const argvBefore = readFileSync(`/proc/${pid}/cmdline`, "utf8");
    const startBefore = readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[21];
    const exeBefore = readFileSync(`/proc/${pid}/stat`, "utf8");
    const socketBefore = await waitFor(() => socketId(home), { what: "the single-instance socket" });
    await s.session.invoke("plugin:process|restart").catch(() => {});
    // exec keeps the pid and the start time; the new image claims the
    // single-instance socket afresh and shows its window again.
    await waitFor(() => socketId(home) !== null && socketId(home) !== socketBefore, { what: "the new image's start" });
    assert.equal(readStatus(record), false, "the process did not end");
    assert.equal(readFileSync(`/proc/${pid}/cmdline`, "utf8"), argvBefore);
    assert.equal(readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[21], startBefore);
    assert.ok(exeBefore.length > 0);
    await shownWindow();
    process.kill(pid, "SIGTERM");
    await waitFor(() => readStatus(record) !== false, { what: "the exit after restart" });
    await s.stop();
  } finally {
    home.remove();
  }
});
