// The terminal tab's pure pieces: session ids, the initial input's cleaning,
// the emulator's settings and the colours read from the page's theme.
import type { ITerminalOptions, ITheme } from "@xterm/xterm";

let started = 0;

// A fresh id for every session the interface starts, also on a restart in
// the same tab, so no output of an earlier shell can reach a later one.
export function newSessionId(now: number = Date.now()): string {
  started += 1;
  return `terminal-${now}-${started}`;
}

// The prepared command is shown, not run: every run of line breaks becomes
// one space and every other control character goes.
export function cleanInitialInput(text: string): string {
  return text.replace(/[\r\n]+/g, " ").replace(/[\u0000-\u001f\u007f]/g, "");
}

const BACKGROUND_FALLBACK = "#181818";
const FOREGROUND_FALLBACK = "#ffffff";

// The chrome and primary text colours of the page's current theme.
export function themeColours(root: Element = document.documentElement): ITheme {
  const style = getComputedStyle(root);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  const foreground = read("--text", FOREGROUND_FALLBACK);
  return {
    background: read("--panel", BACKGROUND_FALLBACK),
    foreground,
    cursor: foreground,
    selectionBackground: "rgba(140, 150, 170, 0.35)",
  };
}

export const EMULATOR_OPTIONS: ITerminalOptions = {
  fontFamily: '"JetBrains Mono", "SF Mono", Menlo, Consolas, monospace',
  fontSize: 12.5,
  lineHeight: 1.2,
  cursorBlink: true,
  scrollback: 5000,
  allowProposedApi: true,
};

// The attributes of the root whose change may change the theme's colours.
export const THEME_ATTRIBUTES = ["data-appearance", "data-mode", "class", "style"];

// Waits this long after the last size change of the tab before refitting.
export const REFIT_DELAY_MS = 90;

// Parsed output is acknowledged once this much (in string length) has come
// together: far below the native side's limit of unacknowledged output, so
// what stays unacknowledged never holds its reader, and a keystroke's echo
// sends no acknowledgement of its own.
export const ACKNOWLEDGE_LENGTH = 32 * 1024;
