// The terminal tab of the real window (WebKitWebDriver, a real bash),
// each measure against a reference in the same page, rounds alternated:
//
// - Throughput: `cat` of a 50 MB Latin and Cyrillic text in the tab's
//   shell, from the Enter to the emulator having parsed the end marker
//   printed after it (an OSC sequence of its own), against the same bytes
//   (with the terminal's CR LF line ends) made in the page and written from
//   memory in 8 KiB pieces into a second emulator of the same size, until
//   it has parsed the same marker. Target p50 ≤ 1.5 ×.
// - Echo: a keystroke (the emulator's own input path) to its echo painted
//   (the emulator's render after the character is in its buffer), with the
//   shell in `cat`, against the native echo plus one frame: the same
//   character sent with `terminal_write` through the same channel, timed to
//   its "terminal-output" event and then the next frame. Target p50 ≤ 1 ×
//   of that reference; p99 printed.
// - The page's longest stall (the longest gap between frames while the
//   50 MB passed through the tab), beside the same for the emulator fed
//   from memory. Target ≤ 100 ms.
//
//   tests/support/with-display.sh -- node bench/terminal_window.mjs [program] [--runs N] [--keys N]
//
// program: build/bench/src/zendrik-desktop unless given (any build with
// the --automation switch).
import { createWriteStream, existsSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { seedState } from "../e2e/account.mjs";
import { makeHome, startSession, waitFor } from "../e2e/webdriver.mjs";
import { startWindowManager } from "../e2e/x11.mjs";
import { latency, measuring, quantile, target } from "./support/figures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const runs = Number(option("--runs")) || 5;
const keys = Number(option("--keys")) || 200;
const positional = process.argv.slice(2).filter((a, i, all) => !a.startsWith("--") && !["--runs", "--keys"].includes(all[i - 1]));
const program = path.resolve(positional[0] ?? path.join(here, "../build/bench/src/zendrik-desktop"));
const WAIT_MS = 300000;
const USER = { id: "bench-term", email: "bench-term@example.test" };
const PROJECT_ID = "project-bench-terminal";
const TOTAL_BYTES = 50 * 1000 * 1000;

if (!existsSync(program)) {
  console.error(`no program at ${program}`);
  process.exit(2);
}
measuring(program);

// One line of the text; the page makes the same lines.
const LINE = (i) => `${String(i).padStart(8, "0")} The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких французских булок, да выпей чаю.`;

async function writeText(file) {
  const out = createWriteStream(file);
  let bytes = 0;
  for (let i = 0; bytes < TOTAL_BYTES; i += 1) {
    const line = LINE(i) + "\n";
    bytes += Buffer.byteLength(line);
    if (!out.write(line)) await new Promise((r) => out.once("drain", r));
  }
  await new Promise((r) => out.end(r));
}

// The page's side, installed once as window.__terminalBench.
const PAGE_SIDE = `
  const [selector, totalBytes] = arguments;
  const line = ${LINE.toString()};
  const host = document.querySelector(selector);
  const term = host.terminal;
  const id = host.dataset.sessionId;
  const shell = window.__zendrikShell;
  const MARK = 7777;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  // The longest gap between frames while watching.
  let watching = false, last = 0, longest = 0;
  const tick = (now) => { if (watching) { longest = Math.max(longest, now - last); last = now; requestAnimationFrame(tick); } };
  const watch = () => { watching = true; longest = 0; last = performance.now(); requestAnimationFrame(tick); };
  const unwatch = () => { watching = false; return longest; };
  // Resolves at the first parse of the end marker in this emulator.
  const marker = (emulator) => new Promise((resolve) => {
    const handler = emulator.parser.registerOscHandler(MARK, () => { handler.dispose(); resolve(performance.now()); return true; });
  });
  // The reference emulator: the same options and grid, off to the side.
  const spare = document.createElement("div");
  spare.style.cssText = "position:fixed;left:0;top:0;width:" + host.clientWidth + "px;height:" + host.clientHeight + "px;opacity:0;pointer-events:none";
  document.body.append(spare);
  const reference = new term.constructor({ ...term.options });
  reference.open(spare);
  reference.resize(term.cols, term.rows);
  let text = null;
  const make = () => {
    if (text) return text;
    const parts = [];
    let bytes = 0;
    for (let i = 0; bytes < totalBytes; i++) {
      const l = line(i) + "\\r\\n";
      bytes += new TextEncoder().encode(l).length;
      parts.push(l);
    }
    return (text = parts.join("") + "\\x1b]" + MARK + ";end\\x07");
  };
  window.__terminalBench = {
    tab: async (file) => {
      await frame();
      const done = marker(term);
      watch();
      const t0 = performance.now();
      term.input("cat " + file + "; printf '\\\\033]" + MARK + ";end\\\\007'\\r", true);
      const t1 = await done;
      return { ms: t1 - t0, stall: unwatch() };
    },
    memory: async () => {
      const all = make();
      reference.reset();
      await frame();
      const done = marker(reference);
      watch();
      const t0 = performance.now();
      const PIECE = 8192;
      for (let at = 0; at < all.length; at += PIECE) reference.write(all.slice(at, at + PIECE));
      const t1 = await done;
      return { ms: t1 - t0, stall: unwatch() };
    },
    // A keystroke to its echo painted.
    key: (ch) => new Promise((resolve) => {
      const position = () => { const b = term.buffer.active; return (b.baseY + b.cursorY) * term.cols + b.cursorX; };
      const before = position();
      const t0 = performance.now();
      const render = term.onRender(() => {
        if (position() <= before) return;
        render.dispose();
        resolve(performance.now() - t0);
      });
      term.input(ch, true);
    }),
    // The same character through the channel to its output event, then
    // one frame.
    native: (ch) => new Promise((resolve) => {
      let t0 = 0;
      const callback = shell.callback((record) => {
        if (record.payload?.id !== id) return;
        shell.dropCallback(callback);
        shell.invoke("plugin:event|unlisten", { event: "terminal-output", eventId: record.id }).catch(() => {});
        frame().then((t) => resolve(t - t0));
      });
      shell.invoke("plugin:event|listen", { event: "terminal-output", target: { kind: "Any" }, handler: callback }).then(() => {
        t0 = performance.now();
        return shell.invoke("terminal_write", { id, data: ch });
      });
    }),
    line: () => term.buffer.active.getLine(term.buffer.active.baseY + term.buffer.active.cursorY)?.translateToString(true) ?? "",
    type: (text) => term.input(text, true),
  };
  return !!id;
`;

async function main() {
  const work = realpathSync(mkdtempSync(path.join(os.tmpdir(), "zendrik-bench-terminal-")));
  const file = path.join(work, "text.txt");
  await writeText(file);
  const home = makeHome();
  writeFileSync(path.join(home.root, ".bash_profile"), "PS1='$ '\n");
  const stopWm = await startWindowManager();
  const s = await startSession({ binary: program, env: { ...home.env, SHELL: "/bin/bash" } });
  const { session } = s;
  try {
    await seedState(session, { step: "workspace", user: USER });
    await session.execute(
      `localStorage.setItem("zendrik_desktop_projects_v1:" + arguments[0], JSON.stringify(arguments[1]));
       setTimeout(() => location.reload(), 0);
       return true;`,
      [USER.id, [{ id: PROJECT_ID, name: "Bench", createdAt: Date.now(), path: work, pinned: false }]],
    );
    await session.click(`.chat-folder[data-project-id="${PROJECT_ID}"] button[aria-label="Новый чат в проекте"]`, { timeoutMs: WAIT_MS });
    await session.find('.chat-view textarea[aria-label="Сообщение"]', { timeoutMs: WAIT_MS });
    await session.execute(`window.dispatchEvent(new CustomEvent("zendrik:open-side-pane", { detail: { kind: "terminal", params: { projectPath: arguments[0] } } })); return true;`, [work]);
    const selector = ".workbench[data-shown] .terminal-pane__screen";
    await waitFor(() => session.execute(`return !!document.querySelector(arguments[0])?.dataset.sessionId && document.querySelector(".workbench[data-shown] .terminal-pane")?.dataset.state === "running";`, [selector]), {
      what: "the terminal running", timeoutMs: WAIT_MS,
    });
    await session.execute(PAGE_SIDE, [selector, TOTAL_BYTES]);
    const call = (name, ...args) => session.execute(`return window.__terminalBench[arguments[0]](...arguments[1]);`, [name, args], WAIT_MS);

    const tab = [];
    const memory = [];
    const stalls = [];
    const referenceStalls = [];
    for (let round = 0; round < runs + 1; round += 1) {
      const order = round % 2 === 0 ? ["tab", "memory"] : ["memory", "tab"];
      for (const which of order) {
        const result = which === "tab" ? await call("tab", file) : await call("memory");
        if (round === 0) continue;
        if (which === "tab") {
          tab.push(result.ms);
          stalls.push(result.stall);
        } else {
          memory.push(result.ms);
          referenceStalls.push(result.stall);
        }
      }
      await call("type", "clear\r");
    }

    // The shell in cat: each character echoed once, by the terminal.
    await call("type", "cat\r");
    await waitFor(async () => (await call("line")) === "", { what: "cat waiting", timeoutMs: WAIT_MS });
    const key = [];
    const native = [];
    for (let i = 0; i < keys + 10; i += 1) {
      const ch = String.fromCharCode(97 + (i % 26));
      const pair = i % 2 === 0 ? [["key", key], ["native", native]] : [["native", native], ["key", key]];
      for (const [name, into] of pair) {
        const ms = await call(name, ch);
        if (i >= 10) into.push(ms);
      }
    }
    await call("type", "\x03");

    const ratio = quantile(tab, 0.5) / quantile(memory, 0.5);
    const echoRatio = quantile(key, 0.5) / quantile(native, 0.5);
    console.log(`50 MB through the tab: p50 ${quantile(tab, 0.5).toFixed(0)} ms, p99 ${quantile(tab, 0.99).toFixed(0)} ms; from memory: p50 ${quantile(memory, 0.5).toFixed(0)} ms, p99 ${quantile(memory, 0.99).toFixed(0)} ms; ratio ${ratio.toFixed(2)}`);
    target("(a) 50 MB cat in the tab, p50 ratio to memory-fed emulator", `${ratio.toFixed(2)} x`, "<= 1.5 x", ratio <= 1.5, { ours: latency(tab), reference: latency(memory) });
    console.log(`keystroke to painted echo: p50 ${quantile(key, 0.5).toFixed(1)} ms, p99 ${quantile(key, 0.99).toFixed(1)} ms; native echo plus one frame: p50 ${quantile(native, 0.5).toFixed(1)} ms, p99 ${quantile(native, 0.99).toFixed(1)} ms; ratio ${echoRatio.toFixed(2)}`);
    target("(b) keystroke to painted echo, p50 ratio to native echo", `${echoRatio.toFixed(2)} x`, "<= 1 x", echoRatio <= 1, { ours: latency(key), reference: latency(native) });
    console.log(`longest stall of the page while the tab took the 50 MB: ${Math.max(...stalls).toFixed(0)} ms (while the second emulator took it from memory: ${Math.max(...referenceStalls).toFixed(0)} ms)`);
    const stall = Math.max(...stalls);
    target("(c) longest page stall during (a)", `${stall.toFixed(0)} ms`, "<= 100 ms", stall <= 100, { ours: latency(stalls), reference: latency(referenceStalls) });
  } finally {
    await s.stop();
    await stopWm();
    home.remove();
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
