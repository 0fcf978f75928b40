// A right click that no screen handled becomes the native edit menu when it
// is on editable text or text is selected.
import { desktopBridge } from "./bridge/install";
import { currentLanguage } from "./i18n/language";

const NOT_TEXT_INPUTS = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image", "hidden"]);

export const EDIT_MENU_LABELS = {
  ru: { undo: "Отменить", redo: "Повторить", cut: "Вырезать", copy: "Скопировать", paste: "Вставить", select_all: "Выбрать всё" },
  en: { undo: "Undo", redo: "Redo", cut: "Cut", copy: "Copy", paste: "Paste", select_all: "Select All" },
} as const;

function editableTarget(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const element = target.closest("textarea, input, [contenteditable]");
  if (!(element instanceof HTMLElement)) return null;
  if (element instanceof HTMLTextAreaElement) return element;
  if (element instanceof HTMLInputElement) return NOT_TEXT_INPUTS.has(element.type) ? null : element;
  return element.isContentEditable ? element : null;
}

function canEdit(element: HTMLElement): boolean {
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement) {
    return !element.disabled && !element.readOnly;
  }
  return element.isContentEditable;
}

function hasSelection(): boolean {
  const selection = window.getSelection();
  return selection !== null && !selection.isCollapsed && selection.toString() !== "";
}

export function onContextMenu(event: MouseEvent): void {
  if (event.defaultPrevented) return;
  const bridge = desktopBridge();
  if (!bridge) return;
  const target = editableTarget(event.target);
  if (!target && !hasSelection()) return;
  event.preventDefault();
  if (target) target.focus();
  const editable = target !== null && canEdit(target);
  const labels = EDIT_MENU_LABELS[currentLanguage()];
  void Promise.resolve(bridge.showEditMenu(editable, { ...labels })).catch(() => {});
}

export function installContextMenu(): void {
  // Bubbling phase: screens handle their own menus first.
  window.addEventListener("contextmenu", onContextMenu);
}
