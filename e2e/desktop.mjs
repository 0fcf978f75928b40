// Helpers of the desktop-integration suites: openbox with a top margin,
// window state and size hints from xprop, the main window's X id, and the
// window-state file that shapes the main window at start.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import { scaled, sleep, waitFor } from "./webdriver.mjs";
import { startWindowManager } from "./x11.mjs";

export const title = "Zendrik Desktop";
export const scale = Number(process.env.GDK_SCALE || 1);

export function run(program, args, env) {
  try {
    return execFileSync(program, args.map(String), {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
      env: env ? { ...process.env, ...env } : process.env,
    });
  } catch {
    return "";
  }
}

// openbox with `top` physical pixels kept free at the top of the screen
// (a panel's strut, as the work area sees it), started again should it
// exit before it claimed the screen (startWindowManager). Returns a stop
// function.
export async function startOpenbox(home, top = 40) {
  const rc = readFileSync("/etc/xdg/openbox/rc.xml", "utf8").replace(
    /<margins>\s*<top>0<\/top>/,
    `<margins>\n  <top>${top}</top>`,
  );
  const file = path.join(home.root, "openbox-rc.xml");
  writeFileSync(file, rc);
  const stop = await startWindowManager({ configFile: file });
  await waitFor(() => workArea()?.y === top, { what: "the work area", timeoutMs: 30000 });
  return stop;
}

export function workArea() {
  const m = run("xprop", ["-root", "_NET_WORKAREA"]).match(/= (\d+), (\d+), (\d+), (\d+)/);
  return m ? { x: +m[1], y: +m[2], width: +m[3], height: +m[4] } : null;
}

export function screen() {
  const m = run("xdpyinfo", []).match(/dimensions:\s+(\d+)x(\d+)/);
  return { width: +m[1], height: +m[2] };
}

export function mainWindow() {
  return run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).split("\n").filter(Boolean)[0];
}

// Client geometry, physical pixels.
export function geometry(id) {
  const text = run("xwininfo", ["-id", id]);
  const num = (label) => Number((text.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
  return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
}

export function netState(id) {
  return run("xprop", ["-id", id, "_NET_WM_STATE"]);
}

export function sizeHints(id) {
  const text = run("xprop", ["-id", id, "WM_NORMAL_HINTS"]);
  const pair = (what) => {
    const m = text.match(new RegExp(`${what} size: (\\d+) by (\\d+)`));
    return m ? { width: +m[1], height: +m[2] } : null;
  };
  return { min: pair("minimum"), max: pair("maximum") };
}

export function activeWindow() {
  return run("xdotool", ["getactivewindow"]).trim();
}

// The main window's saved state (logical pixels), read at the next start.
export function writeWindowState(home, state) {
  const dir = path.join(home.env.XDG_CONFIG_HOME, "com.zendrik.desktop");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, ".window-state.json"), JSON.stringify({ main: state }));
}

// The interface sets its first window mode as it boots: "welcome" in a new
// profile (a fixed 500x620), "workspace" in one that stored it (a minimum of
// 980x640, logical). That shows the main window. Resolves with the window's
// id once it has; a mode set before would be undone by the interface's, and
// the start-up watchdog may show the window sooner.
export function interfaceShown({ timeoutMs = 60000 } = {}) {
  const is = (size, width, height) => size && size.width === width * scale && size.height === height * scale;
  return waitFor(() => {
    const id = mainWindow();
    const hints = id && sizeHints(id);
    return hints && (is(hints.min, 980, 640) || (is(hints.min, 500, 620) && is(hints.max, 500, 620))) && id;
  }, { what: "the interface's first window mode", timeoutMs });
}

// The start-up watchdog shows a hidden main window once, 4 s after start-up,
// and start-up is over before the driver's session exists. Resolves once
// that moment, with a margin for a busy main loop, has passed since
// `sessionUp` (Date.now() when the session was made): a hide before it
// would be undone.
export async function pastWatchdog(sessionUp) {
  await sleep(Math.max(0, sessionUp + 4000 + scaled(2000) - Date.now()));
}

// A pause for checks that something did NOT happen, where nothing marks
// the moment it would have: callers say why.
export async function settle(ms = 400) {
  await sleep(ms);
}
