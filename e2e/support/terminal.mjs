// The workbench's terminal tab as the real-window tests use it: the
// emulator's lines read from its buffer, lines typed into the shell as
// keystrokes are, and a command's one-line answer.
import { waitFor } from "../webdriver.mjs";

// The emulator of the shown workbench.
export const SCREEN = ".workbench[data-shown] .terminal-pane__screen";

// The emulator's lines, scrollback included, trailing blanks cut; a line
// the emulator wrapped over several rows (a long path in a narrow panel)
// is one line. Null while no terminal is shown.
export const terminalLines = (session, screen = SCREEN) =>
  session.execute(
    `const buffer = document.querySelector(arguments[0])?.terminal?.buffer.active;
     if (!buffer) return null;
     const out = [];
     for (let i = 0; i < buffer.length; i++) {
       const row = buffer.getLine(i);
       if (row.isWrapped && out.length > 0) out[out.length - 1] += row.translateToString(false);
       else out.push(row.translateToString(false));
     }
     return out.map((line) => line.trimEnd());`,
    [screen],
  );

// Types a line into the shell as keystrokes do.
export const typeLine = (session, text, screen = SCREEN) =>
  session.execute(`document.querySelector(arguments[0]).terminal.input(arguments[1], true); return true;`, [screen, `${text}\r`]);

// Runs `command`, whose output is one line, and answers that line: the
// shell prints it after `tag:`, so the typed command's echo is not taken
// for it.
export async function askShell(session, tag, command, { timeoutMs = 60000, screen = SCREEN } = {}) {
  await typeLine(session, `echo ${tag}:$(${command})`, screen);
  return waitFor(
    async () => {
      const found = (await terminalLines(session, screen))?.find((line) => line.startsWith(`${tag}:`));
      return found ? found.slice(tag.length + 1) : null;
    },
    { what: `the answer of ${command}`, timeoutMs },
  );
}

// Opens a terminal in the open chat's folder through "Действия с чатом" →
// "Открыть в" → "Терминале", and waits for the shell's prompt (one that
// begins with `prompt`).
export async function openChatTerminal(session, { prompt = "$", timeoutMs = 60000 } = {}) {
  const menuItem = (label) =>
    session.execute(
      `const item = [...document.querySelectorAll('.top-bar__chat-actions [role="menuitem"]')].find((b) => b.firstChild?.textContent === arguments[0]);
       if (!item) return false;
       item.click();
       return true;`,
      [label],
    );
  await session.click('button[aria-label="Действия с чатом"]', { timeoutMs });
  await waitFor(() => menuItem("Открыть в"), { what: "the menu's Открыть в", timeoutMs });
  await waitFor(() => menuItem("Терминале"), { what: "Открыть в → Терминале", timeoutMs });
  await waitFor(async () => (await terminalLines(session))?.some((line) => line.startsWith(prompt)), { what: "the shell's prompt", timeoutMs });
}

const MARK = 7771;

// A 32-bit FNV-1a hash of a string's UTF-16 code units; the page hashes
// what it received with the same function.
function fnv1a(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
  return hash >>> 0;
}

// Runs `cat file` in the tab between two OSC markers of its own, once the
// page listens to the session's output beside the emulator, and answers,
// after the emulator has parsed the end marker, the length and hash of
// what came between the markers and the emulator's lines then (a long
// line wrapped onto several rows as one).
export async function catInTab(session, file, { timeoutMs = 60000, screen = SCREEN } = {}) {
  await session.execute(
    `const host = document.querySelector(arguments[0]);
     const term = host.terminal;
     const id = host.dataset.sessionId;
     const shell = window.__zendrikShell;
     const watch = (window.__terminalWatch = { chunks: [], parsed: false, eventId: null });
     const osc = term.parser.registerOscHandler(arguments[1], (data) => {
       if (data !== "end") return true;
       watch.parsed = true;
       osc.dispose();
       return true;
     });
     watch.callback = shell.callback((record) => {
       if (record.payload?.id === id) watch.chunks.push(record.payload.data);
     });
     shell.invoke("plugin:event|listen", { event: "terminal-output", target: { kind: "Any" }, handler: watch.callback })
       .then((eventId) => { watch.eventId = eventId; });
     return true;`,
    [screen, MARK],
  );
  await waitFor(() => session.execute("return window.__terminalWatch.eventId !== null;"), { what: "the page listening", timeoutMs });
  await typeLine(session, `printf '\\033]${MARK};start\\007'; cat ${file}; printf '\\033]${MARK};end\\007'`, screen);
  await waitFor(() => session.execute("return window.__terminalWatch.parsed;"), { what: `the end of cat ${file}`, timeoutMs });
  const { received, lines } = await session.execute(
    `const watch = window.__terminalWatch;
     const shell = window.__zendrikShell;
     shell.dropCallback(watch.callback);
     shell.invoke("plugin:event|unlisten", { event: "terminal-output", eventId: watch.eventId }).catch(() => {});
     const all = watch.chunks.join("");
     delete window.__terminalWatch;
     const start = "\\x1b]" + arguments[0] + ";start\\x07";
     const from = all.indexOf(start);
     const to = all.indexOf("\\x1b]" + arguments[0] + ";end\\x07", from);
     if (from < 0 || to < 0) return null;
     const body = all.slice(from + start.length, to);
     // The emulator's lines with the rows a long line wraps onto joined.
     const buffer = document.querySelector(arguments[1]).terminal.buffer.active;
     const lines = [];
     for (let i = 0; i < buffer.length; i++) {
       const row = buffer.getLine(i);
       if (row.isWrapped && lines.length) lines[lines.length - 1] += row.translateToString();
       else lines.push(row.translateToString());
     }
     return { received: { length: body.length, hash: (${fnv1a.toString()})(body) }, lines: lines.map((line) => line.trimEnd()) };`,
    [MARK, screen],
  );
  return { received, lines };
}

// What catInTab answers for a file of `text`: the terminal prints every
// LF as CR LF.
export const printedAs = (text) => {
  const printed = text.replaceAll("\n", "\r\n");
  return { length: printed.length, hash: fnv1a(printed) };
};
