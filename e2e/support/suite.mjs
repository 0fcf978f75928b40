// The program that the window tests of one node process share: a suite
// file (e2e/suites/*.test.mjs) imports several test modules, and their tests
// run one after another against one program under WebKitWebDriver, on one
// HOME, one display and one session bus. A test module run by itself
// (`node --test <file>`) is a suite of one: the program starts for its
// tests alone.
//
// - `useProgram()` starts the program on its first use (the stand-in engine
//   beside it records every payload it receives; it trusts the suite's
//   throw-away CA, `suiteCa()`) and gives every later test the same one
//   with a fresh page: the top frame selected, the page storage emptied
//   as in a new profile, the page loaded again (no element, global or
//   listener of an earlier test is left) and the main window shown
//   (a test may have hidden it).
// - `useAccount()` is `useProgram()` signed in as an account of its own:
//   a new user id, so everything the program keeps per account (chats in
//   memory.sqlite, projects, tool rules, the workbench's tabs, secrets)
//   starts empty for that test.
// - `standIn(name, ...args)` starts a stand-in around the program on its
//   first use and hands the same one to later tests: "window-manager"
//   (openbox), "notifications" (the notification server; args are its
//   flags, each set of flags its own server), "openai-compatible" (the
//   HTTPS provider stand-in with a leaf of the suite's CA). Each of these
//   serves a program that is already running.
// - `testFolder(prefix)` makes a folder of the calling test's own under the
//   program's HOME, for projects and files it works on.
//
// After the last test of the process the program ends through its own exit
// path, then the stand-ins end, each by its pid, and the HOME is removed.
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { once } from "node:events";
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after } from "node:test";
import { fileURLToPath } from "node:url";

import { seedState } from "../account.mjs";
import { startNotificationServer } from "../notification_server.mjs";
import { AUTO_START_OFF_SCRIPT } from "../runtime_settings.mjs";
import { makeHome, request, startSession, waitFor } from "../webdriver.mjs";
import { startWindowManager, visibleWindows } from "../x11.mjs";
import { programPids } from "./program-pids.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const title = "Zendrik Desktop";
// A wide bound for conditions on a busy machine.
const WAIT_MS = 60000;

let home = null;
let ca = null;
let starting = null;
let program = null;
const standIns = new Map();
const stops = [];
let accounts = 0;

// The suite's HOME (and XDG folders), made on first use.
export function suiteHome() {
  home ??= makeHome("zendrik-suite-");
  return home;
}

// The suite's throw-away certificate authority, made on first use: the
// program trusts its ca.pem (ZENDRIK_EXTRA_CA_FILE), and server.pem and
// server.key serve TLS stand-ins on loopback.
export function suiteCa() {
  if (!ca) {
    const folder = path.join(suiteHome().root, "test-ca");
    execFileSync(path.join(root, "tests/support/make-test-ca.sh"), [folder], { stdio: "ignore" });
    ca = { folder, ca: path.join(folder, "ca.pem"), cert: path.join(folder, "server.pem"), key: path.join(folder, "server.key") };
  }
  return ca;
}

// A folder of the calling test's own under the program's HOME (its real
// path, as the program answers paths).
export function testFolder(prefix = "test") {
  return mkdtempSync(path.join(realpathSync(suiteHome().root), `${prefix}-`));
}

// Stops a child process by its pid and waits for its end.
async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, "exit");
  child.kill("SIGTERM");
  await exited;
}

const STAND_INS = {
  "window-manager": async () => ({ value: {}, stop: await startWindowManager() }),
  notifications: async (...flags) => {
    const server = await startNotificationServer(flags);
    return { value: server, stop: () => server.stop() };
  },
  "openai-compatible": async () => {
    const { cert, key } = suiteCa();
    const child = spawn(process.execPath, [path.join(root, "stand-ins/openai-compatible/server.mjs"), "--cert", cert, "--key", key], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    const ports = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(JSON.parse(text.split("\n")[0]));
      });
      child.once("exit", () => reject(new Error(`the OpenAI-compatible stand-in ended: ${text}`)));
    });
    return { value: { ports, child }, stop: () => stopChild(child) };
  },
};

// The stand-in `name` (with `args`), started on its first use.
export function standIn(name, ...args) {
  const key = [name, ...args].join(" ");
  if (!standIns.has(key)) {
    const make = STAND_INS[name];
    if (!make) throw new Error(`no stand-in named ${name}`);
    const started = make(...args).then(({ value, stop }) => {
      stops.push(stop);
      return value;
    });
    // A stand-in that failed to start is tried again by the next test.
    started.catch(() => standIns.delete(key));
    standIns.set(key, started);
  }
  return standIns.get(key);
}

async function startProgram() {
  const binary = process.env.ZENDRIK_DESKTOP_BINARY;
  if (!binary) throw new Error("ZENDRIK_DESKTOP_BINARY names the program");
  const { env } = suiteHome();
  // The stand-in engine beside the program records every payload it gets,
  // whichever test makes the program start it.
  const engineFolder = path.join(env.XDG_DATA_HOME, "com.zendrik.desktop", "agent-kernel-v1");
  mkdirSync(engineFolder, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(engineFolder, "standin-control.json"), JSON.stringify({ recordPayloads: true }));
  const app = await startSession({ binary, env: { ...env, ZENDRIK_EXTRA_CA_FILE: suiteCa().ca }, log });
  return { app, binary, session: app.session, sessionUp: Date.now(), engineFolder, used: false };
}

// The page as a new profile's: the top frame, no page storage but the
// workspace's runtime start-up switched off (and `state` as the stored
// application state, when given), loaded again.
async function freshPage(session, state = null) {
  await request(session.base, "POST", session.route("/frame"), { id: null }).catch(() => undefined);
  await waitFor(() => session.execute("return document.readyState === 'complete'"), { what: "the page", timeoutMs: WAIT_MS });
  // The page still running may write later (a view saving its state a
  // moment after a change): once the storage holds what the next page is to
  // find, the writes of this one go nowhere until it is gone.
  await session.execute(
    `localStorage.clear();
     sessionStorage.clear();
     if (arguments[0]) localStorage.setItem("zendrik_desktop_state", JSON.stringify(arguments[0]));
     ${AUTO_START_OFF_SCRIPT}
     Storage.prototype.setItem = Storage.prototype.removeItem = Storage.prototype.clear = () => undefined;
     window.__suiteReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    [state],
  );
  await waitFor(
    () => session.execute("return !window.__suiteReload && document.readyState === 'complete' && !!document.querySelector('.app-step');"),
    { what: "the page loaded again", timeoutMs: WAIT_MS },
  );
}

async function shared() {
  if (!starting) {
    starting = startProgram().then(
      (started) => (program = started),
      (error) => {
        starting = null;
        throw error;
      },
    );
  }
  return starting;
}

function context(p) {
  return { session: p.session, binary: p.binary, home: suiteHome(), sessionUp: p.sessionUp, engineFolder: p.engineFolder };
}

// The page is up and the main window shows: the interface shows it with its
// first window mode as each page load boots.
async function ready(session, selector = ".app-step") {
  await waitFor(
    () => session.execute("return document.readyState === 'complete' && !!document.querySelector(arguments[0]);", [selector]),
    { what: "the interface", timeoutMs: WAIT_MS },
  );
  await waitFor(() => visibleWindows(title).length > 0, { what: "the main window shown", timeoutMs: WAIT_MS });
}

// The suite's program with a fresh page: {session, binary, home, sessionUp,
// engineFolder}. The first test gets the page the program started with.
export async function useProgram() {
  const p = await shared();
  if (p.used) await freshPage(p.session);
  p.used = true;
  await ready(p.session);
  return context(p);
}

// The suite's program with a fresh page on the workspace of an account of
// the test's own: {..., user: {id, email}}.
export async function useAccount(prefix = "account") {
  const p = await shared();
  accounts += 1;
  const id = `${prefix}-${accounts}-${randomBytes(4).toString("hex")}`;
  const user = { id, email: `${id}@example.test` };
  const state = { mode: "normal", step: "workspace", user, authSession: null };
  if (p.used) {
    await freshPage(p.session, state);
    // The workspace in its own window size (see seedState).
    await waitFor(() => p.session.execute("return window.innerWidth >= 980 && !!document.querySelector('.workspace[data-sidebar=open]')"), {
      what: "the workspace", timeoutMs: WAIT_MS,
    });
  } else {
    await seedState(p.session, state);
  }
  p.used = true;
  await ready(p.session, ".workspace");
  return { ...context(p), user };
}

// After the last test: the program ends through its own exit path (and none
// of its processes is left), then the stand-ins, by their pids.
after(async () => {
  if (starting) {
    const p = await starting.catch(() => null);
    if (p) {
      await p.app.stop();
      await waitFor(() => programPids(suiteHome(), p.binary).length === 0, { what: "the program ended", timeoutMs: WAIT_MS }).catch(() => undefined);
    }
  }
  for (const stop of stops.reverse()) await stop().catch(() => undefined);
  home?.remove();
});

// Should the process end without the hook (a fatal error), the driver goes
// with it: it is this process's child, ended by its pid.
process.once("exit", () => {
  const driver = program?.app.driver;
  if (driver && driver.exitCode === null && driver.signalCode === null) driver.kill("SIGKILL");
});
