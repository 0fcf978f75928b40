// A menu or popover behind a button, the one kind every menu of the
// interface uses. While it is open:
// - Escape closes it and gives the focus back to its button;
// - a pointer pressed outside the button and the panel closes it, and the
//   focus stays where the pointer put it;
// - an item's action closes it (`after`) with the focus back at the button;
// - the focus goes into the panel when it opens, so arrows and Escape reach
//   it from the keyboard.
// The button carries aria-haspopup and aria-expanded. `closePopoversWithin`
// closes those whose button lies in a part of the page (the composer closes
// its menus when a message is sent).
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";

export interface PopoverOptions {
  // What the panel is, for the button's aria-haspopup.
  kind?: "menu" | "listbox" | "dialog";
  // The element the focus goes to on open: the first match in the panel,
  // else the panel itself.
  focus?: string;
  // Open from the start (a menu mounted by the click that opens it).
  openAtMount?: boolean;
  onClose?(): void;
}

export interface PopoverButtonProps {
  ref(node: HTMLElement | null): void;
  "aria-haspopup": "menu" | "listbox" | "dialog";
  "aria-expanded": boolean;
  onClick(event: MouseEvent): void;
}

export interface PopoverPanelProps {
  ref(node: HTMLElement | null): void;
  tabIndex: -1;
  // Native views placed over the page (a service's web page) hide while
  // an element with this mark is shown, so the menu is not drawn under them.
  "data-popover-open": "";
  onKeyDown(event: KeyboardEvent): void;
}

export interface Popover {
  open: boolean;
  show(): void;
  // Closes; the focus goes back to the button unless `refocus` is false.
  close(refocus?: boolean): void;
  toggle(): void;
  // The item's action followed by closing, the focus back at the button.
  after<A extends unknown[]>(action: (...args: A) => void): (...args: A) => void;
  button: PopoverButtonProps;
  panel: PopoverPanelProps;
}

const MENU_ITEMS = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';

interface OpenPopover {
  button: HTMLElement | null;
  close(refocus: boolean): void;
}

// The open popovers, the latest last: Escape belongs to the latest.
const opened: OpenPopover[] = [];

export function closePopoversWithin(part: Element): void {
  for (const entry of [...opened]) {
    if (entry.button && part.contains(entry.button)) entry.close(false);
  }
}

export function usePopover(options: PopoverOptions = {}): Popover {
  const { kind = "menu", focus = MENU_ITEMS, openAtMount = false } = options;
  const [open, setOpen] = useState(openAtMount);
  const button = useRef<HTMLElement | null>(null);
  const panel = useRef<HTMLElement | null>(null);
  const isOpen = useRef(open);
  isOpen.current = open;
  const onClose = useRef(options.onClose);
  onClose.current = options.onClose;

  const close = useCallback((refocus = true) => {
    if (isOpen.current) {
      isOpen.current = false;
      setOpen(false);
      onClose.current?.();
    }
    if (refocus) button.current?.focus();
  }, []);

  useEffect(() => {
    if (!open) return;
    const entry: OpenPopover = { button: button.current, close };
    opened.push(entry);
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (!!panel.current?.contains(target) || !!button.current?.contains(target));
    const pointerDown = (event: Event) => {
      if (!inside(event.target)) close(false);
    };
    // A control inside that used Escape itself (a search field, a list's own
    // handler) marks it handled; otherwise it closes the latest popover.
    const keyDown = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || opened.at(-1) !== entry) return;
      event.preventDefault();
      close();
    };
    // Capture: a click handler that stops its event still closes the menu.
    document.addEventListener("pointerdown", pointerDown, true);
    document.addEventListener("keydown", keyDown);
    const first = panel.current?.querySelector<HTMLElement>(focus) ?? panel.current;
    first?.focus();
    return () => {
      const at = opened.indexOf(entry);
      if (at >= 0) opened.splice(at, 1);
      document.removeEventListener("pointerdown", pointerDown, true);
      document.removeEventListener("keydown", keyDown);
    };
  }, [open, close, focus]);

  // Arrows move among the items; Enter and Space choose an item that is not
  // a button of its own (a list row). A key a control inside already used
  // (a search field's arrow to the first item) is left alone.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const items = [...(panel.current?.querySelectorAll<HTMLElement>(MENU_ITEMS) ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      if (!items.length) return;
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length].focus();
    } else if ((event.key === "Enter" || event.key === " ") && at >= 0 && !(items[at] instanceof HTMLButtonElement)) {
      event.preventDefault();
      items[at].click();
    } else if (event.key === "Escape") {
      // Handled here so that nothing around the menu takes it as well.
      event.preventDefault();
      event.stopPropagation();
      close();
    }
  };

  const show = () => {
    isOpen.current = true;
    setOpen(true);
  };
  const toggle = () => (open ? close() : show());
  return {
    open,
    show,
    close,
    toggle,
    after:
      (action) =>
      (...args) => {
        action(...args);
        close();
      },
    button: {
      ref: (node) => void (button.current = node),
      "aria-haspopup": kind,
      "aria-expanded": open,
      onClick: toggle,
    },
    panel: {
      ref: (node) => void (panel.current = node),
      tabIndex: -1,
      "data-popover-open": "",
      onKeyDown,
    },
  };
}
