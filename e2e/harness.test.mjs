// The command channel and events end to end, on shell_harness (the shell
// with a fixture site and test commands) under WebKitWebDriver.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_SHELL_HARNESS names the program.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { makeHome, scaled, startSession, waitFor } from "./webdriver.mjs";

const harness = process.env.ZENDRIK_SHELL_HARNESS;
const here = path.dirname(fileURLToPath(import.meta.url));
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

let home, record, run, session, remote, server;
const harnessLog = () => (existsSync(path.join(home.root, "harness.log")) ? readFileSync(path.join(home.root, "harness.log"), "utf8") : "");

before(async () => {
  // A remote page on loopback: it reports from inside a frame what it can see.
  server = http.createServer((_, res) => {
    res.setHeader("content-type", "text/html");
    res.end(`<!doctype html><script>
      parent.postMessage({ shell: typeof window.__zendrikShell,
        handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zendrikShell) }, "*");
    </script>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  remote = `http://127.0.0.1:${server.address().port}/`;
  home = makeHome();
  record = path.join(home.root, "record");
  mkdirSync(record);
  run = await startSession({
    binary: path.join(here, "run-with-status.sh"),
    env: {
      ...home.env,
      ZENDRIK_E2E_BINARY: harness,
      ZENDRIK_E2E_RECORD: record,
      ZENDRIK_HARNESS_LOG: path.join(home.root, "harness.log"),
      G_MESSAGES_DEBUG: "all",
    },
    log,
  });
  session = run.session;
});

after(async () => {
  await run.stop();
  server.close();
  home.remove();
});

test("a slow async call answers after a later sync one, each once", async () => {
  const result = await session.execute(`
    const shell = window.__zendrikShell;
    const order = [];
    let replies = 0;
    const count = () => replies++;
    document.addEventListener("zendrik:shell-reply", count);
    const slow = shell.invoke("harness_sleep", { ms: 600 }).then((v) => order.push(["slow", v]));
    const fast = shell.invoke("harness_echo", { value: "x" }).then((v) => order.push(["fast", v]));
    await Promise.all([slow, fast]);
    // A second answer to either call, sent along with its first, would
    // reach the page before the answer to this later call.
    await shell.invoke("harness_sleep", { ms: 0 });
    document.removeEventListener("zendrik:shell-reply", count);
    return { order, replies };`);
  assert.deepEqual(result, { order: [["fast", "x"], ["slow", 600]], replies: 3 });
});

test("a 64 MiB echo keeps its SHA-256; text and object errors reject as sent", async () => {
  // The page does the work on its own and leaves the outcome in
  // window.__echo; the test polls for it (a loaded machine may take longer
  // than any one script call should). The driver's answer to a call leaves
  // from a later task of the page, so the work runs in slices with the
  // page's other tasks between them.
  await session.execute(`
    window.__echo = null;
    const slice = () => new Promise((r) => setTimeout(r, 0));
    const work = async () => {
      const shell = window.__zendrikShell;
      const bytes = new Uint8Array(64 * 1024 * 1024);
      const MiB = 1024 * 1024;
      for (let at = 0; at < bytes.length; at += MiB) {
        await slice();
        for (let i = at; i < at + MiB; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
        for (let i = at; i < at + MiB; i++) bytes[i] = 97 + (bytes[i] % 26);
      }
      await slice();
      const text = new TextDecoder().decode(bytes);
      const hash = async (s) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(s)))).join(",");
      const echoed = await shell.invoke("harness_echo", { value: text });
      const textError = await shell.invoke("harness_fail_text", { text: "ошибка \\u2028 \\"quoted\\"" }).catch((e) => e);
      const recordError = await shell.invoke("harness_fail_record", { code: -32000, message: "m" }).catch((e) => e);
      return { same: (await hash(echoed)) === (await hash(text)), length: echoed.length, textError, recordError };
    };
    setTimeout(() => work().then((outcome) => (window.__echo = outcome), (error) => (window.__echo = { failed: String(error) })), 0);
    return true;`);
  // A poll that meets the page in a long slice may time out itself: poll
  // again.
  const result = await waitFor(() => session.execute("return window.__echo").catch(() => null), {
    timeoutMs: 400000, intervalMs: 500, what: "the 64 MiB echo",
  });
  assert.equal(result.failed, undefined, result.failed);
  assert.equal(result.same, true);
  assert.equal(result.length, 64 * 1024 * 1024);
  assert.equal(result.textError, 'ошибка \u2028 "quoted"');
  assert.deepEqual(result.recordError, { code: -32000, message: "m" });
});

test("1,000 worker-thread events arrive in order at Any and AnyLabel listeners; none after unlisten or reload", async () => {
  const result = await session.execute(`
    const shell = window.__zendrikShell;
    const until = async (done) => {
      const deadline = Date.now() + arguments[0];
      while (!done() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    };
    const any = [], labelled = [], probe = [];
    const anyId = await shell.invoke("plugin:event|listen", { event: "burst", target: { kind: "Any" }, handler: shell.callback((e) => any.push(e.payload)) });
    const labelId = await shell.invoke("plugin:event|listen", { event: "burst", target: { kind: "AnyLabel", label: "main" }, handler: shell.callback((e) => labelled.push(e.payload)) });
    await shell.invoke("harness_burst", { event: "burst", count: 1000 });
    await until(() => any.length >= 1000 && labelled.length >= 1000);
    const inOrder = (list) => list.length === 1000 && list.every((v, i) => v === i);
    await shell.invoke("plugin:event|unlisten", { event: "burst", eventId: anyId });
    await shell.invoke("plugin:event|unlisten", { event: "burst", eventId: labelId });
    // A listener of its own sees the next burst through: every delivery of
    // it, to whatever listener, has then been made.
    const probeId = await shell.invoke("plugin:event|listen", { event: "burst", target: { kind: "Any" }, handler: shell.callback((e) => probe.push(e.payload)) });
    await shell.invoke("harness_burst", { event: "burst", count: 10 });
    await until(() => probe.length >= 10);
    await shell.invoke("plugin:event|unlisten", { event: "burst", eventId: probeId });
    return { any: inOrder(any), labelled: inOrder(labelled), after: any.length + labelled.length, probe: probe.length };`,
  [scaled(20000)]);
  assert.deepEqual(result, { any: true, labelled: true, after: 2000, probe: 10 });

  // A page commit drops the view's listeners.
  await session.execute(`return window.__zendrikShell.invoke("plugin:event|listen", { event: "burst", handler: window.__zendrikShell.callback(() => {}) });`);
  assert.equal(await session.invoke("harness_listeners", { label: "main" }).then((r) => r.value), 1);
  await session.execute("location.reload(); return true;");
  // A script that meets the unload itself fails ("no such frame"): poll again.
  const readyState = () => session.execute("return document.readyState").catch(() => null);
  await waitFor(async () => (await readyState()) === "complete", { what: "the reload" });
  await waitFor(async () => (await session.invoke("harness_listeners", { label: "main" }).catch(() => null))?.value === 0, {
    what: "the reload to drop the listeners",
  });
});

test("frames, content views and inline scripts get no channel", async () => {
  const frame = await session.execute(`
    return new Promise((resolve) => {
      window.addEventListener("message", (e) => resolve(e.data), { once: true });
      const f = document.createElement("iframe");
      f.src = arguments[0];
      document.body.appendChild(f);
    });`, [remote]);
  assert.deepEqual(frame, { shell: "undefined", handler: "undefined" });
  assert.equal(await session.execute("return typeof window.inlineRan"), "undefined");
  assert.equal(await session.execute("return window.fixtureLoaded === true"), true);

  assert.deepEqual(await session.invoke("harness_open", { label: "tab", url: remote, content: true }), { ok: true, value: true });
  // The view starts on about:blank; look once the remote page has loaded.
  const tab = await waitFor(async () => {
    const r = await session.invoke("harness_eval", {
      label: "tab",
      script: "return [document.readyState, location.href, typeof window.__zendrikShell]",
    });
    return r.ok && r.value[0] === "complete" && r.value[1] !== "about:blank" && r.value;
  }, { what: "the content view to load the remote page", timeoutMs: 60000 });
  assert.deepEqual(tab.slice(1), [remote, "undefined"]);
});

test("a main command from a second app window is refused; the main page's caller is logged", async () => {
  assert.deepEqual(await session.invoke("harness_open", { label: "second", url: "app://localhost/second.html", content: false }), { ok: true, value: true });
  // The channel's script is injected as the page starts: wait for the page.
  await waitFor(async () => {
    const r = await session.invoke("harness_eval", {
      label: "second",
      script: "return [location.href, typeof window.__zendrikShell]",
    });
    return r.ok && r.value[0] === "app://localhost/second.html" && r.value[1] === "object";
  }, { what: "the second window's page with its channel", timeoutMs: 60000 });
  const second = await session.invoke("harness_eval", {
    label: "second",
    script: `return window.__zendrikShell.invoke("harness_caller").then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }))`,
  });
  assert.deepEqual(second, { ok: true, value: { ok: false, e: "Command harness_caller not allowed by ACL" } });
  const main = await session.invoke("harness_caller");
  assert.deepEqual(main.value, { window: "main", webview: "main", url: "app://localhost/index.html" });
  assert.match(harnessLog(), /^caller main main app:\/\/localhost\/index\.html$/m);
  assert.doesNotMatch(harnessLog(), /^caller second/m);
});

test("the fixture video seeks to its end (played from a blob of its app:// bytes)", async () => {
  // WebKitGTK's media player has no source for custom schemes: a <video>
  // pointed at app:// fails with MEDIA_ERR_SRC_NOT_SUPPORTED before any
  // request is made. fetch() on app:// works, ranges included.
  const direct = await session.execute(`
    const v = document.getElementById("video");
    const deadline = Date.now() + arguments[0];
    while (!v.error && v.readyState < 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    return { error: v.error && v.error.code, ready: v.readyState };`, [scaled(5000)]);
  const ranged = await session.execute(
    "return fetch('video.webm', { headers: { Range: 'bytes=0-99' } }).then(async (r) => [r.status, r.headers.get('content-range'), (await r.arrayBuffer()).byteLength])");
  assert.equal(ranged[0], 206);
  assert.match(ranged[1], /^bytes 0-99\/\d+$/);
  assert.equal(ranged[2], 100);
  const seek = await session.execute(`
    const blob = await (await fetch("video.webm")).blob();
    const v = document.createElement("video");
    v.muted = true;
    v.src = URL.createObjectURL(blob);
    document.body.appendChild(v);
    await new Promise((resolve, reject) => { v.onloadedmetadata = resolve; v.onerror = () => reject(String(v.error && v.error.code)); });
    const target = v.duration - 0.2;
    v.currentTime = target;
    await new Promise((r) => v.addEventListener("seeked", r, { once: true }));
    return { duration: v.duration, at: v.currentTime, target };`);
  assert.ok(seek.duration > 4, JSON.stringify(seek));
  assert.ok(Math.abs(seek.at - seek.target) < 0.25, JSON.stringify(seek));
  const ranges = readFileSync(path.join(record, "stderr"), "utf8").match(/app:\/\/ Range .* for \/video\.webm/g) || [];
  console.log(`# <video> on app://: error ${direct.error}; Range requests that reached app://: ${ranges.length} (1 from fetch)`);
});

test("restart runs the exit hook once and execs with the same pid and argv", async () => {
  const pid = Number(readFileSync(path.join(record, "pid"), "utf8"));
  await session.invoke("plugin:process|restart").catch(() => {});
  // The new image says "ready" once its signal handlers are in place.
  await waitFor(() => harnessLog().split("\n").filter((l) => l.startsWith("ready ")).length === 2, {
    what: "the second start", timeoutMs: 60000,
  });
  const lines = harnessLog().split("\n").filter((l) => l.startsWith("start ") || l.startsWith("exit-hook"));
  assert.deepEqual(lines, [`start ${pid} --automation`, `exit-hook ${pid}`, `start ${pid} --automation`]);
  assert.equal(existsSync(path.join(record, "status")), false, "the process did not end");
  process.kill(pid, "SIGTERM");
  await waitFor(() => existsSync(path.join(record, "status")), { what: "the exit" });
  assert.equal(harnessLog().split("\n").filter((l) => l.startsWith("exit-hook")).length, 2);
});
