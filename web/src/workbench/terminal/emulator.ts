// One shell session drawn in one emulator: the emulator is made in the
// host element, the output and exit events are subscribed before the
// session opens (so nothing it prints early is lost), keystrokes and grid
// sizes go to the session, the grid follows the element's size and the
// emulator follows the page's theme. Disposing closes the session.
//
// Output is acknowledged (`terminal_ack`, in string length) once the
// emulator has parsed it, at most once per slice of its parsing and only in
// amounts of ACKNOWLEDGE_LENGTH or more; a first acknowledgement right after
// the open asks for this pacing. The native side stops reading the shell's
// terminal while too much is unacknowledged, so a flood of output waits in
// the terminal instead of piling up in the page.
import { FitAddon } from "@xterm/addon-fit";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { invokeCommand, subscribeEvent } from "../../frame/invoke";
import { errorText } from "../../models/kernel-request";
import { isMacPlatform, workbenchKey } from "../panels/keys";
import { ACKNOWLEDGE_LENGTH, cleanInitialInput, EMULATOR_OPTIONS, newSessionId, REFIT_DELAY_MS, THEME_ATTRIBUTES, themeColours } from "./session";

export type SessionPhase = { state: "starting" } | { state: "running" } | { state: "exited" } | { state: "error"; message: string };

export interface SessionHandlers {
  phase(phase: SessionPhase): void;
  // The initial input was typed into this session.
  typed(): void;
}

export interface RunningSession {
  readonly id: string;
  // The tab became visible: refit and focus on the next frame.
  shown(): void;
  dispose(): void;
}

// Window tests and benchmarks read the emulator's buffer through its host,
// and the session's id from its data-session-id.
export type TerminalHost = HTMLElement & { terminal?: Terminal };

const ignore = () => {};

// The workbench's shortcuts that pass through a focused terminal: every
// one on a Mac (they use ⌘), elsewhere the panel toggle, the tab cycle and
// the Ctrl+Shift/Ctrl+` kinds; Ctrl+T, Ctrl+W, Ctrl+P and the digits stay
// the shell's own keys there.
function forWorkbench(event: KeyboardEvent, mac: boolean): boolean {
  const key = workbenchKey(event, mac);
  if (!key) return false;
  if (mac) return true;
  if (key.action === "toggle-bottom" || key.action === "cycle") return true;
  return key.action === "open" && (key.kind === "terminal" || key.kind === "changes" || key.kind === "tests");
}

export function startSession(host: TerminalHost, folder: string, initialInput: string | null, handlers: SessionHandlers): RunningSession {
  const id = newSessionId();
  const term = new Terminal({ ...EMULATOR_OPTIONS, theme: themeColours() });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  const mac = isMacPlatform();
  term.attachCustomKeyEventHandler((event) => !(event.type === "keydown" && forWorkbench(event, mac)));
  term.open(host);
  host.terminal = term;
  host.dataset.sessionId = id;

  let disposed = false;
  let answered = false;
  let exited = false;
  const report = (phase: SessionPhase) => {
    if (!disposed) handlers.phase(phase);
  };
  const hasSize = () => host.clientWidth > 0 && host.clientHeight > 0;
  const refit = () => {
    if (!disposed && hasSize()) fit.fit();
  };
  refit();

  // Parsed output not yet acknowledged; none is sent before the open is
  // answered.
  let parsed = 0;
  let acknowledging = false;
  const acknowledge = () => {
    acknowledging = false;
    const length = parsed;
    parsed = 0;
    send("terminal_ack", { length });
  };
  const output = subscribeEvent("terminal-output", (record) => {
    const payload = record.payload as { id?: unknown; data?: unknown } | null;
    if (payload?.id !== id || typeof payload.data !== "string") return;
    const length = payload.data.length;
    term.write(payload.data, () => {
      parsed += length;
      if (acknowledging || !answered || parsed < ACKNOWLEDGE_LENGTH) return;
      acknowledging = true;
      queueMicrotask(acknowledge);
    });
  });
  const exit = subscribeEvent("terminal-exit", (record) => {
    if ((record.payload as { id?: unknown } | null)?.id !== id) return;
    exited = true;
    report({ state: "exited" });
  });

  // Input and sizes reach only a session that answered and has not ended.
  const send = (command: string, args: object) => {
    if (answered && !exited && !disposed) void invokeCommand(command, { id, ...args }).catch(ignore);
  };
  const typing = term.onData((data) => send("terminal_write", { data }));
  const resizing = term.onResize(({ cols, rows }) => send("terminal_resize", { cols, rows }));

  void (async () => {
    const cols = term.cols;
    const rows = term.rows;
    try {
      await Promise.all([output.ready, exit.ready]);
      if (disposed) return;
      await invokeCommand("terminal_open", { id, cwd: folder, cols, rows });
    } catch (error) {
      report({ state: "error", message: errorText(error) });
      return;
    } finally {
      answered = true;
    }
    if (disposed) {
      void invokeCommand("terminal_close", { id }).catch(ignore);
      return;
    }
    acknowledge();
    if (initialInput) {
      handlers.typed();
      send("terminal_write", { data: cleanInitialInput(initialInput) });
    }
    if (term.cols !== cols || term.rows !== rows) send("terminal_resize", { cols: term.cols, rows: term.rows });
    if (!exited) report({ state: "running" });
    term.focus();
  })();

  // Refit a while after the last size change; a hidden tab has no size,
  // and showing it again refits on the next frame.
  let timer: ReturnType<typeof setTimeout> | undefined;
  let hidden = !hasSize();
  let frame = 0;
  const shown = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      refit();
      if (!disposed && hasSize()) term.focus();
    });
  };
  const sizes = new ResizeObserver(() => {
    if (!hasSize()) {
      hidden = true;
      return;
    }
    if (hidden) {
      hidden = false;
      shown();
      return;
    }
    clearTimeout(timer);
    timer = setTimeout(refit, REFIT_DELAY_MS);
  });
  sizes.observe(host);

  const theme = new MutationObserver(() => {
    term.options.theme = themeColours();
  });
  theme.observe(document.documentElement, { attributes: true, attributeFilter: THEME_ATTRIBUTES });

  return {
    id,
    shown,
    dispose() {
      if (disposed) return;
      disposed = true;
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      sizes.disconnect();
      theme.disconnect();
      output.unlisten();
      exit.unlisten();
      output.ready.catch(ignore);
      exit.ready.catch(ignore);
      typing.dispose();
      resizing.dispose();
      // An open still unanswered closes its session when the answer comes.
      if (answered) void invokeCommand("terminal_close", { id }).catch(ignore);
      delete host.terminal;
      delete host.dataset.sessionId;
      term.dispose();
    },
  };
}
