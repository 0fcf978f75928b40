// The composer's menus (the access mode, «Навыки», «Плагины») open from
// their buttons with the focus inside, and close on Escape, on a pointer
// pressed outside, after an item's choice and when a message is sent; a
// click inside that chooses nothing keeps them open.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, expect, test, vi } from "vitest";
import { chooseSkill, refreshSkills } from "../mcp/service";
import type { PermissionMode } from "../permission-modes";
import { COMPOSER_ATTACH, Composer } from "./Composer";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const CHAT = "chat-menus";

interface MenuCase {
  name: string;
  button: () => HTMLButtonElement;
  menu: string;
  // A spot inside the menu that is no item.
  inside: string;
  // An item and what choosing it did; null for a menu whose rows are
  // switches shown in place (the plugins keep it open).
  // `arrows`: the ArrowDown presses from the first item to it.
  item: { selector: string; arrows: number; chosen(): void } | null;
}

const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const permissionChanges = vi.fn<(mode: PermissionMode) => void>();

const MENUS: MenuCase[] = [
  {
    name: "the access mode",
    button: () => document.querySelector('button[aria-label="Режим доступа"]') as HTMLButtonElement,
    menu: '[role="menu"][aria-label="Режим доступа"]',
    inside: '[role="menu"][aria-label="Режим доступа"]',
    item: {
      selector: '[role="menuitemradio"]:nth-child(4)',
      arrows: 3,
      chosen: () => expect(permissionChanges.mock.calls).toEqual([["plan"]]),
    },
  },
  {
    name: "«Навыки»",
    button: () => byText("Навыки") ?? document.querySelector('button[title^="Навык:"]'),
    menu: '[role="menu"][aria-label="Навыки"]',
    inside: '[role="menu"][aria-label="Навыки"]',
    item: {
      selector: '[role="menuitemradio"]:nth-child(2)',
      arrows: 1,
      chosen: () => expect(document.querySelector('button[title^="Навык:"]')).not.toBeNull(),
    },
  },
  {
    name: "«Плагины»",
    button: () => byText("Плагины"),
    menu: '[role="menu"][aria-label="Плагины"]',
    inside: '[role="menu"][aria-label="Плагины"] p',
    item: null,
  },
];

// A composer with no reply running.
const IDLE = { streaming: false, canSteer: false, steeringBusy: false, onStop() {}, onSteer() {}, folder: null };

let root: Root | null = null;

beforeAll(async () => {
  // The built-in skills, so «Навыки» has rows without the desktop bridge.
  await act(() => refreshSkills(null));
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  act(() => chooseSkill(CHAT, null));
  permissionChanges.mockClear();
  document.body.replaceChildren();
});

function mount(onSend = vi.fn()) {
  const host = document.body.appendChild(document.createElement("div"));
  const outside = document.body.appendChild(document.createElement("p"));
  root = createRoot(host);
  act(() =>
    root!.render(
      <Composer {...IDLE} onSend={onSend} chatId={CHAT} attachTarget={CHAT} permission="manual" onPermissionChange={permissionChanges} />,
    ),
  );
  return { outside };
}

// A mouse press and click, as a pointer gives them.
function press(target: Element) {
  act(() => {
    target.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    target.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    (target as HTMLElement).click();
  });
}

// Opening «Навыки» reads the skills again: its answer lands within the act.
async function open(menu: MenuCase): Promise<HTMLElement> {
  await act(async () => press(menu.button()));
  const shown = document.querySelector<HTMLElement>(menu.menu);
  expect(shown).not.toBeNull();
  expect(menu.button().getAttribute("aria-expanded")).toBe("true");
  expect(menu.button().getAttribute("aria-haspopup")).toBe("menu");
  expect(shown!.contains(document.activeElement)).toBe(true);
  return shown!;
}

function expectClosed(menu: MenuCase) {
  expect(document.querySelector(menu.menu)).toBeNull();
  expect(menu.button().getAttribute("aria-expanded")).toBe("false");
}

test.each(MENUS)("$name: Escape closes it and gives the focus back to its button", async (menu) => {
  mount();
  await open(menu);
  act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expectClosed(menu);
  expect(document.activeElement).toBe(menu.button());
});

test.each(MENUS)("$name: a click outside closes it and leaves the focus alone", async (menu) => {
  const { outside } = mount();
  await open(menu);
  press(outside);
  expectClosed(menu);
  expect(document.activeElement).not.toBe(menu.button());
});

test.each(MENUS)("$name: a click inside on no item keeps it open", async (menu) => {
  mount();
  await open(menu);
  press(document.querySelector(menu.inside)!);
  expect(document.querySelector(menu.menu)).not.toBeNull();
  expect(menu.button().getAttribute("aria-expanded")).toBe("true");
});

test.each(MENUS.filter((menu) => menu.item))("$name: choosing an item closes it and gives the focus back to its button", async (menu) => {
  mount();
  await open(menu);
  press(document.querySelector(`${menu.menu} ${menu.item!.selector}`)!);
  expectClosed(menu);
  expect(document.activeElement).toBe(menu.button());
  menu.item!.chosen();
});

test.each(MENUS.filter((menu) => menu.item))("$name: arrows move to an item and Enter chooses it", async (menu) => {
  mount();
  const shown = await open(menu);
  const key = (name: string) => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true })));
  expect(document.activeElement).toBe(shown.querySelector('[role^="menuitem"]'));
  for (let i = 0; i < menu.item!.arrows; i += 1) key("ArrowDown");
  expect(document.activeElement).toBe(shown.querySelector(menu.item!.selector));
  key("Enter");
  expectClosed(menu);
  expect(document.activeElement).toBe(menu.button());
  menu.item!.chosen();
});

test.each(MENUS)("$name: sending a message closes it", async (menu) => {
  const onSend = vi.fn();
  mount(onSend);
  act(() => void window.dispatchEvent(new CustomEvent(COMPOSER_ATTACH, { detail: { chatId: CHAT, attachments: [], text: "Привет" } })));
  await open(menu);
  const field = document.querySelector("textarea")!;
  act(() => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  expect(onSend).toHaveBeenCalledWith("Привет", []);
  expectClosed(menu);
});
