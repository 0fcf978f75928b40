// Applies the settings record to the page: the theme ("system" follows the
// system's colour scheme and its later changes) as data-mode "advanced"
// (dark) or "simple" (light), and the code font variables and flags. Runs at
// start and on every change.
import { readSettings, subscribeSettings } from "./store";
import type { SettingsRecord } from "./record";

const CODE_FONT_FALLBACK = "'Geist Mono', 'JetBrains Mono', 'SF Mono', ui-monospace, Menlo, monospace";
const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function isDark(record: SettingsRecord): boolean {
  return record.appearance === "dark" || (record.appearance === "system" && systemDark());
}

export function applySettings(record: SettingsRecord): void {
  const root = document.documentElement;
  const dark = isDark(record);
  root.dataset.mode = dark ? "advanced" : "simple";
  root.style.colorScheme = dark ? "dark" : "light";
  const family = String(record.code.fontFamily ?? "").replace(/["'\\]/g, "").trim();
  root.style.setProperty("--code-font", family ? `'${family}', ${CODE_FONT_FALLBACK}` : CODE_FONT_FALLBACK);
  const size = Number(record.code.fontSize);
  root.style.setProperty("--code-font-size", `${Number.isFinite(size) && size > 0 ? size : 13}px`);
  root.style.setProperty("--code-theme", dark ? record.code.darkTheme : record.code.lightTheme);
  root.toggleAttribute("data-code-wrap", record.code.wrap === true);
  root.toggleAttribute("data-code-no-ligatures", record.code.ligatures === false);
}

let started = false;

// Applies now, on every change, and on every change of the system's scheme.
export function startApplyingSettings(): void {
  if (started) return;
  started = true;
  applySettings(readSettings());
  subscribeSettings(applySettings);
  if (typeof window.matchMedia === "function") {
    window.matchMedia(DARK_QUERY).addEventListener("change", () => applySettings(readSettings()));
  }
}
