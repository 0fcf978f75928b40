// The stub StatusNotifierWatcher (tests/support/stub_status_watcher.py) as
// the tray suites drive it: started and stopped by pid, one JSON request
// per line, and the item's dbusmenu layout as readable lines.
import { execFileSync, spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import { waitFor } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const script = path.join(here, "..", "tests", "support", "stub_status_watcher.py");
// Debian's python3 carries the dbus and gi modules; a python3 earlier on
// PATH (pyenv, a venv) may not.
const python = "/usr/bin/python3";

export async function startWatcher(env = {}) {
  const child = spawn(python, [script], {
    env: { ...process.env, ...env },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const exited = new Promise((r) => child.once("exit", r));
  const ready = await Promise.race([
    next(),
    exited.then(() => {
      throw new Error("the stub watcher ended: " + stderr);
    }),
  ]);
  if (!ready.ready) throw new Error("the stub watcher did not start: " + stderr);

  let queue = Promise.resolve();
  // One request at a time; its answer, or a thrown error text.
  const request = (body) => {
    const run = queue.then(async () => {
      const answer = next();
      child.stdin.write(JSON.stringify(body) + "\n");
      const value = await answer;
      if (!value.ok) throw new Error(`${body.op}: ${value.error}`);
      return value;
    });
    queue = run.catch(() => {});
    return run;
  };
  return {
    pid: child.pid,
    request,
    items: async () => (await request({ op: "items" })).items,
    registrations: async () => (await request({ op: "registrations" })).registrations,
    properties: async (service) => (await request({ op: "properties", service })).properties,
    layout: async (service) => (await request({ op: "layout", service })).layout,
    click: (service, id) => request({ op: "click", service, id }),
    activate: (service) => request({ op: "activate", service }),
    // The one registered item, once there is exactly one.
    item: () =>
      waitFor(async () => {
        const items = (await request({ op: "items" })).items;
        return items.length === 1 && items[0];
      }, { what: "one registered tray item", timeoutMs: 60000 }),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}

// The menu as lines: the label (" [off]" when disabled), "---" for a
// separator, "<label>" for a submenu followed by its items indented.
export function menuLines(node, indent = "") {
  const lines = [];
  for (const child of node.children) {
    const off = child.enabled ? "" : " [off]";
    if (child.type === "separator") {
      lines.push(indent + "---");
    } else if (child.childrenDisplay === "submenu") {
      lines.push(`${indent}<${child.label}>${off}`);
      lines.push(...menuLines(child, indent + "  "));
    } else {
      lines.push(indent + child.label + off);
    }
  }
  return lines;
}

// The quit item's labels: the program's own menu says "Выйти"; once the
// interface has sent its labels, "Завершить Zendrik".
export const QUIT_LABELS = ["Выйти", "Завершить Zendrik"];

// Clicks the menu item with this label (or the first of these labels the
// menu has) once the menu has it: a menu being built or replaced may not
// have it yet. The menu may also be replaced, with new ids, between the
// read and the click: then it is read again. Answers the click's error when
// the program did not answer it (an exit may end the program first), or
// null.
export async function clickMenuItem(stub, service, label, timeoutMs = 60000) {
  const labels = [label].flat();
  for (let attempt = 0; ; attempt++) {
    let seen = [];
    const id = await waitFor(async () => {
      const layout = await stub.layout(service);
      seen = menuLines(layout);
      return labels.map((l) => itemId(layout, l)).find((found) => found !== undefined);
    }, { what: `the tray menu's "${labels.join('" or "')}"`, timeoutMs }).catch((error) => {
      throw new Error(`${error.message}; the menu: ${JSON.stringify(seen)}`);
    });
    try {
      await stub.click(service, id);
      return null;
    } catch (error) {
      if (attempt < 4 && /does not refer/.test(error.message)) continue;
      return error;
    }
  }
}

// The dbusmenu id of the item with this label (depth first).
export function itemId(node, label) {
  for (const child of node.children) {
    if (child.label === label) return child.id;
    const inner = itemId(child, label);
    if (inner !== undefined) return inner;
  }
  return undefined;
}

// The application's 32 x 32 icon as a StatusNotifierItem pixmap should
// carry it: ARGB32 in network byte order, decoded here by GdkPixbuf.
export function expectedPixmap() {
  const png = path.join(here, "..", "src", "dock_icon", "icons", "default.png");
  const program = `
import json, sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
b, s, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()
out = []
for y in range(p.get_height()):
    for x in range(p.get_width()):
        o = y * s + x * n
        out += [b[o + 3] if n == 4 else 255, b[o], b[o + 1], b[o + 2]]
print(json.dumps([p.get_width(), p.get_height(), out]))`;
  return JSON.parse(execFileSync(python, ["-c", program, png], { encoding: "utf8" }));
}
