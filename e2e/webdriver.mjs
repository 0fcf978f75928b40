// A thin W3C WebDriver client over fetch, and helpers that start
// WebKitWebDriver with our executable under it. Every test gets its own
// HOME, XDG folders and driver port; every process started here is stopped
// by its pid.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The driver's script time-out: longer than any one call waits for its
// script (see Session.execute).
const kScriptBackstopMs = 3_600_000;

// A loopback port nothing listens on now, for a server started later by
// number (the driver, a stand-in, the program's runtime). It is picked below
// the range the kernel hands out by itself (ip_local_port_range: every
// listen on port 0 and every outgoing connection), so that until it is used
// no other test can take it by binding port 0 or connecting somewhere.
export async function freePort() {
  const lowest = 10000;
  const highest = firstEphemeralPort() - 1;
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = lowest + Math.floor(Math.random() * (highest - lowest + 1));
    if (await canListen(port)) return port;
  }
  throw new Error("no free loopback port");
}

// The first port of the range the kernel hands out by itself.
function firstEphemeralPort() {
  try {
    const low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]);
    if (low > 10000) return low;
  } catch {}
  return 32768;
}

function canListen(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.unref();
    server.on("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

// Own HOME and XDG folders, kept across runs of one test when reused.
// A loopback port nothing listens on (the discard port is never served here).
export const REFUSED_MANIFEST = "http://127.0.0.1:9/";

export function makeHome(prefix = "zendrik-e2e-") {
  const root = mkdtempSync(path.join(os.tmpdir(), prefix));
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: path.join(root, ".config"),
    XDG_DATA_HOME: path.join(root, ".local/share"),
    XDG_STATE_HOME: path.join(root, ".local/state"),
    XDG_CACHE_HOME: path.join(root, ".cache"),
    XDG_RUNTIME_DIR: path.join(root, "run"),
    // The interface installs a runtime by itself: unless a suite names its
    // own release server, both manifest addresses refuse at once.
    ZENDRIK_RUNTIME_MANIFEST_URL: REFUSED_MANIFEST,
    ZENDRIK_RUNTIME_MANIFEST_MIRROR_URL: REFUSED_MANIFEST,
    // Usage telemetry posts nowhere beyond loopback unless a suite names
    // its own telemetry service.
    ZENDRIK_TELEMETRY_URL: REFUSED_MANIFEST,
    // The model library's registry lookups and remote catalogue stay on
    // loopback too unless a suite names its own registry stand-in.
    ZENDRIK_OLLAMA_REGISTRY_URL: REFUSED_MANIFEST,
    ZENDRIK_MODEL_CATALOG_URL: REFUSED_MANIFEST,
    // Web searches ask no public search engine unless a suite names its
    // own engines' stand-in.
    ZENDRIK_SEARCH_DUCKDUCKGO_HTML: REFUSED_MANIFEST,
    ZENDRIK_SEARCH_DUCKDUCKGO_LITE: REFUSED_MANIFEST,
    ZENDRIK_SEARCH_BING: REFUSED_MANIFEST,
    ZENDRIK_SEARCH_GOOGLE: REFUSED_MANIFEST,
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  // Web processes may still write their caches for a moment after the
  // program ended: retry, and never fail a test over its clean-up.
  const remove = () => {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch {
      // Left in the temporary folder.
    }
  };
  return { root, env, remove };
}

// The processes below `pid` (its children, theirs, ...), read from /proc.
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // Ended while the list was read.
    }
  }
  const found = [];
  for (let queue = [pid]; queue.length; ) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

// Ends the processes `pids` (ours, started below a driver): SIGTERM, then
// SIGKILL for any still there after `graceMs`.
async function endProcesses(pids, graceMs = 10000) {
  const alive = () => pids.filter((pid) => existsSync(`/proc/${pid}`));
  const signal = (name) => {
    for (const pid of alive()) {
      try {
        process.kill(pid, name);
      } catch {
        // Gone meanwhile.
      }
    }
  };
  signal("SIGTERM");
  const deadline = Date.now() + graceMs;
  while (alive().length && Date.now() < deadline) await sleep(50);
  signal("SIGKILL");
}

// One driver request, abandoned after `timeoutMs` (scaled); one abandoned
// names itself, since the fetch's own error does not.
export async function request(base, method, route, body, timeoutMs = 60000) {
  let response;
  try {
    response = await fetch(base + route, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(scaled(timeoutMs)),
    });
  } catch (error) {
    if (error?.name !== "TimeoutError") throw error;
    throw new Error(`the driver gave no answer to ${method} ${route} in ${scaled(timeoutMs)} ms`, { cause: error });
  }
  const json = await response.json();
  if (!response.ok && json.value && json.value.error) {
    const e = new Error(`${json.value.error}: ${json.value.message}`);
    e.webdriver = json.value;
    throw e;
  }
  return json.value;
}

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
export const KEYS = { Enter: "\uE007", Tab: "\uE004", Escape: "\uE00C", Backspace: "\uE003", Space: "\uE00D" };
Object.assign(KEYS, { Shift: "\uE008", Control: "\uE009", ArrowUp: "\uE013", ArrowDown: "\uE015" });

export class Session {
  constructor(base, id, driver) {
    this.base = base;
    this.id = id;
    this.driver = driver;
  }
  route(r) {
    return `/session/${this.id}${r}`;
  }
  // Runs `script` (a function body) in the page's main world; a returned
  // promise is awaited, for at most `timeoutMs` (scaled).
  execute(script, args = [], timeoutMs = 60000) {
    return request(this.base, "POST", this.route("/execute/sync"), { script, args }, timeoutMs);
  }
  // Calls window.__zendrikShell.invoke and returns {ok, value} or {ok:false, error}.
  invoke(cmd, args = {}) {
    return this.execute(
      `return window.__zendrikShell.invoke(arguments[0], arguments[1]).then(
         (value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`,
      [cmd, args],
    );
  }
  // The element `selector` names (CSS, or XPath when it begins with "/"),
  // once there; resolves with its WebDriver id.
  async find(selector, { timeoutMs = 30000 } = {}) {
    const using = selector.startsWith("/") ? "xpath" : "css selector";
    return waitFor(async () => {
      try {
        const found = await request(this.base, "POST", this.route("/element"), { using, value: selector });
        return found[ELEMENT_KEY];
      } catch (e) {
        if (e.webdriver?.error === "no such element") return null;
        throw e;
      }
    }, { timeoutMs, what: selector });
  }
  // Clicks the element once it is there and enabled. An element the page
  // replaced meanwhile (a view drawn again) is looked up anew. While another
  // element covers it (a menu or a notice still on its way out) the click
  // is tried again, as a person would; one that stays covered fails naming
  // what covers it.
  async click(selector, options) {
    await this.#fresh(selector, async (id) => {
      await waitFor(() => request(this.base, "GET", this.route(`/element/${id}/enabled`)), { what: `${selector} enabled` });
      let cover = null;
      await waitFor(async () => {
        try {
          await request(this.base, "POST", this.route(`/element/${id}/click`), {});
          return true;
        } catch (e) {
          if (e.webdriver?.error !== "element click intercepted") throw e;
          cover = await this.#cover(id).catch(() => "(unknown)");
          return false;
        }
      }, { what: `${selector} uncovered` }).catch((e) => {
        if (cover !== null && e.message.startsWith("timed out")) throw new Error(`${selector}: element click intercepted by ${cover}`);
        throw e;
      });
    }, options);
  }
  // The start of the element on top at the centre of element `id`, when
  // that is not the element or within it.
  #cover(id) {
    return this.execute(
      `const el = arguments[0];
       const r = el.getBoundingClientRect();
       const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return !top || el.contains(top) ? "(nothing in the view)" : top.outerHTML.slice(0, 400);`,
      [{ [ELEMENT_KEY]: id }],
    );
  }
  // Types `text` into the element (after what it holds).
  async type(selector, text, options) {
    await this.#fresh(selector, (id) => request(this.base, "POST", this.route(`/element/${id}/value`), { text }), options);
  }
  async #fresh(selector, act, options) {
    for (let tries = 0; ; tries += 1) {
      const id = await this.find(selector, options);
      try {
        return await act(id);
      } catch (e) {
        if (e.webdriver?.error !== "stale element reference" || tries >= 20) throw e;
      }
    }
  }
  // Presses and releases a key on the focused element: a WebDriver key name
  // of KEYS ("Enter", "Tab", …) or one character.
  async key(name) {
    const value = KEYS[name] ?? name;
    await request(this.base, "POST", this.route("/actions"), {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }],
    });
    await request(this.base, "DELETE", this.route("/actions"));
  }
  // Presses the keys in order and releases them in reverse: a chord such
  // as keys("Shift", "Tab") or keys("Control", ",").
  async keys(...names) {
    const values = names.map((name) => KEYS[name] ?? name);
    const actions = [...values.map((value) => ({ type: "keyDown", value })), ...values.reverse().map((value) => ({ type: "keyUp", value }))];
    await request(this.base, "POST", this.route("/actions"), { actions: [{ type: "key", id: "keyboard", actions }] });
    await request(this.base, "DELETE", this.route("/actions"));
  }
  // An XPath selector for a button by its exact text.
  static button(text) {
    return `//button[normalize-space(.)=${JSON.stringify(text)}]`;
  }
  url() {
    return request(this.base, "GET", this.route("/url"));
  }
  navigate(url) {
    return request(this.base, "POST", this.route("/url"), { url });
  }
  // Ends the session and with it the program; false when the driver gave
  // no answer (or an error: the program may already have ended).
  async close() {
    try {
      await request(this.base, "DELETE", this.route(""), undefined, 15000);
      return true;
    } catch {
      return false;
    }
  }
}

// Starts WebKitWebDriver and one session running `binary args`. Returns
// {session, driver, stop()}. The driver has no launch time-out of its own;
// `timeoutMs` (scaled) bounds the session's creation: a program start on a
// machine whose every core is busy can take a minute. A session that is not
// created takes the program the driver started along: the driver does not
// end it, and a program left running would stay on the test's display.
export async function startSession(options) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startSessionOnce(options);
    } catch (e) {
      if (!(e instanceof InspectorPortTaken)) throw e;
      if (attempt >= kInspectorAttempts) throw new Error(`session not created (${attempt} starts): ${e.message}`);
    }
  }
}

// WebKitWebDriver gives the program the port of its remote inspector as a
// port that was free when the driver looked (WEBKIT_INSPECTOR_SERVER); with
// many tests side by side another process may take it before the program
// listens. The program then says so and the session can never come: that
// start is ended and the session asked for again, at most this many times.
const kInspectorAttempts = 3;
const kInspectorRefused = /Failed to start remote inspector server on .*Address already in use/;
class InspectorPortTaken extends Error {}

async function startSessionOnce({ binary, args = [], env = {}, timeoutMs = 120000, log }) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = [];
  driver.stdout.on("data", (d) => output.push(String(d)));
  driver.stderr.on("data", (d) => output.push(String(d)));
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (driver.exitCode === null && driver.signalCode === null) {
      driver.kill("SIGTERM");
      await new Promise((r) => driver.once("exit", r));
    }
    if (log) log(output.join(""));
  };
  const deadline = Date.now() + scaled(30000);
  for (;;) {
    try {
      await request(base, "GET", "/status", undefined, 1000);
      break;
    } catch {
      if (Date.now() > deadline) {
        await stop();
        throw new Error("WebKitWebDriver did not start:\n" + output.join(""));
      }
      await sleep(100);
    }
  }
  // The driver's own script time-out (30 s unless told) would cut a script
  // short before its call's time-out: each call bounds its own script.
  const capabilities = {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
        timeouts: { script: kScriptBackstopMs },
      },
    },
  };
  let created;
  let watch;
  const refused = new Promise((resolve) => {
    watch = () => kInspectorRefused.test(output.join("")) && resolve(kInspectorRefused);
    driver.stdout.on("data", watch);
    driver.stderr.on("data", watch);
  });
  const asked = request(base, "POST", "/session", capabilities, timeoutMs);
  try {
    created = await Promise.race([asked, refused]);
    if (created === kInspectorRefused) throw new InspectorPortTaken(`the program's inspector could not listen\n${output.join("")}`);
  } catch (e) {
    asked.catch(() => {});
    const started = descendants(driver.pid);
    await stop();
    await endProcesses(started);
    if (e instanceof InspectorPortTaken) throw e;
    throw new Error(`session not created: ${e.message}\n${output.join("")}`);
  } finally {
    driver.stdout.off("data", watch);
    driver.stderr.off("data", watch);
  }
  const session = new Session(base, created.sessionId, driver);
  return {
    session,
    driver,
    output,
    // Closing the session ends the program. When the driver gives no answer
    // in time (a busy machine) it is stopped without having ended it, and
    // the program, holding the driver's output pipes, would keep the test
    // running: what the driver started is then ended here.
    stop: async () => {
      const started = descendants(driver.pid);
      const closed = await session.close();
      await stop();
      if (!closed) await endProcesses(started);
    },
  };
}

// ZENDRIK_TEST_TIME_FACTOR (default 1) stretches every bound on slow or
// loaded machines; the C++ tests read the same setting.
export const timeFactor = (() => {
  const factor = Number(process.env.ZENDRIK_TEST_TIME_FACTOR ?? "");
  return Number.isFinite(factor) && factor > 0 ? factor : 1;
})();

// A bound in milliseconds, scaled by the time factor.
export function scaled(ms) {
  return Math.ceil(ms * timeFactor);
}

// Waits until `check()` returns a truthy value (bounded by `timeoutMs`, scaled).
export async function waitFor(check, { timeoutMs = 10000, intervalMs = 100, what = "condition" } = {}) {
  const deadline = Date.now() + scaled(timeoutMs);
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}
