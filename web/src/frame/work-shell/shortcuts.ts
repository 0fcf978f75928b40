// Keyboard shortcuts of the workspace. Ctrl (Cmd on macOS) with [ or ]
// goes back or forward; with B (or the Cyrillic key at its place) toggles
// the sidebar outside editable text; with N ("т") starts a new chat unless
// the focus is in an input; with Comma opens settings.

// In settings, Ctrl+B shows or hides the settings' own section list: the
// workspace sends this window event and the settings view answers it.
export const SETTINGS_LIST_TOGGLE = "zendrik:settings-list-toggle";
export interface ShortcutActions {
  back(): void;
  forward(): void;
  toggleSidebar(): void;
  newChat(): void;
  openSettings(): void;
}

function inEditableText(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("textarea, select")) return true;
  const input = target.closest("input");
  if (input) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

export function handleShortcut(event: KeyboardEvent, actions: ShortcutActions, isMac: boolean): boolean {
  const primary = isMac ? event.metaKey : event.ctrlKey;
  if (!primary || event.altKey) return false;
  const key = event.key.toLowerCase();
  if (!event.shiftKey && !event.defaultPrevented && (event.code === "BracketLeft" || key === "[")) {
    actions.back();
    return true;
  }
  if (!event.shiftKey && !event.defaultPrevented && (event.code === "BracketRight" || key === "]")) {
    actions.forward();
    return true;
  }
  if (event.shiftKey) return false;
  if ((key === "b" || key === "и") && !inEditableText(event.target)) {
    actions.toggleSidebar();
    return true;
  }
  if ((key === "n" || key === "т") && !inEditableText(event.target)) {
    actions.newChat();
    return true;
  }
  if (key === "," || event.code === "Comma") {
    actions.openSettings();
    return true;
  }
  return false;
}
