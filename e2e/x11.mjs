// Looking at the X display from outside: window mapping, geometry, size
// hints, and a window manager for close requests.
import { execFileSync, spawn } from "node:child_process";

import { waitFor } from "./webdriver.mjs";

function run(program, args) {
  try {
    return execFileSync(program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return "";
  }
}

// Ids of the mapped top-level windows titled exactly `title`.
export function visibleWindows(title) {
  return run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`])
    .split("\n")
    .filter(Boolean);
}

export function geometry(id) {
  const text = run("xwininfo", ["-id", id]);
  const num = (label) => Number((text.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
  return {
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
  };
}

export function screenSize() {
  const text = run("xdpyinfo", []);
  const m = text.match(/dimensions:\s+(\d+)x(\d+)/);
  return { width: Number(m[1]), height: Number(m[2]) };
}

export function minSize(id) {
  const text = run("xprop", ["-id", id, "WM_NORMAL_HINTS"]);
  const m = text.match(/minimum size: (\d+) by (\d+)/);
  return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
}

export const xdotool = (...args) => run("xdotool", args.map(String));
export const wmctrl = (...args) => run("wmctrl", args.map(String));

// Starts openbox on the display (with `configFile` as its rc.xml when
// given); returns a stop function (by pid).
//
// An openbox that exits before it has claimed the screen (a display still
// being set up, a window manager of an earlier test not yet gone) is started
// again, and a failure says what openbox printed instead of only timing out.
export async function startWindowManager({ attempts = 3, configFile = null } = {}) {
  let wm = null;
  let said = "";
  let tries = 0;
  const launch = () => {
    tries += 1;
    wm = spawn("openbox", ["--sm-disable", ...(configFile ? ["--config-file", configFile] : [])], { stdio: ["ignore", "ignore", "pipe"] });
    wm.stderr.setEncoding("utf8");
    wm.stderr.on("data", (chunk) => {
      said = (said + chunk).slice(-600);
    });
    wm.on("error", (error) => {
      said += `\n${error.message}`;
    });
  };
  const gone = () => wm.exitCode !== null || wm.signalCode !== null;
  launch();
  try {
    await waitFor(
      () => {
        if (run("wmctrl", ["-m"]).includes("Openbox")) return true;
        if (gone()) {
          if (tries >= attempts) throw new Error(`openbox exited (${wm.exitCode ?? wm.signalCode}) ${tries} times`);
          launch();
        }
        return false;
      },
      { what: "openbox", timeoutMs: 120000 },
    );
  } catch (error) {
    if (!gone()) wm.kill("SIGTERM");
    throw new Error(`${error.message}${said ? `; openbox said: ${said.trim()}` : ""}`);
  }
  const running = wm;
  // A window manager a failed test left running must not keep this test
  // file's process alive: it ends with the display.
  running.unref();
  running.stderr.unref?.();
  return async () => {
    if (running.exitCode === null && running.signalCode === null) {
      running.ref();
      running.kill("SIGTERM");
      await new Promise((r) => running.once("exit", r));
    }
  };
}
