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

// Starts openbox on the display; returns a stop function (by pid).
export async function startWindowManager() {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  await waitFor(() => run("wmctrl", ["-m"]).includes("Openbox"), { what: "openbox", timeoutMs: 60000 });
  return async () => {
    if (wm.exitCode === null && wm.signalCode === null) {
      wm.kill("SIGTERM");
      await new Promise((r) => wm.once("exit", r));
    }
  };
}
