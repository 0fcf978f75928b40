// The composer's menus in the real window (support/suite.mjs): the access
// mode menu ("Вручную") closes on Escape with the focus back at its button,
// and on a click outside it; «Плагины» closes on Escape as well.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program, or
// by itself under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY
// names the program.
import assert from "node:assert/strict";
import { test } from "node:test";

import { FIELD } from "./support/chat.mjs";
import { useAccount } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const WAIT_MS = 60000;
const ACCESS = { button: 'button[aria-label="Режим доступа"]', menu: '[role="menu"][aria-label="Режим доступа"]' };
const PLUGINS = { button: '//button[@aria-haspopup and normalize-space(.)="Плагины"]', menu: '[role="menu"][aria-label="Плагины"]' };

// Where the menu and the focus are: {open, focusInMenu, focusOnButton}.
const menuState = (session, { button, menu }) =>
  session.execute(
    `const [button, menu] = arguments;
     const b = button.startsWith("/")
       ? document.evaluate(button, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
       : document.querySelector(button);
     const m = document.querySelector(menu);
     return { open: !!m, expanded: b?.getAttribute("aria-expanded"), focusInMenu: !!m && m.contains(document.activeElement), focusOnButton: document.activeElement === b };`,
    [button, menu],
  );

async function until(session, menu, wanted, what) {
  return waitFor(async () => {
    const state = await menuState(session, menu);
    return Object.entries(wanted).every(([key, value]) => state[key] === value) ? state : null;
  }, { what, timeoutMs: WAIT_MS });
}

async function open(session, menu) {
  await session.click(menu.button);
  await until(session, menu, { open: true, expanded: "true", focusInMenu: true }, `${menu.menu} open with the focus inside`);
}

test("the access mode menu and «Плагины» close on Escape and on a click outside", async () => {
  const { session } = await useAccount("composer-menus");
  await session.find(FIELD, { timeoutMs: WAIT_MS });
  assert.equal(await session.execute(`return document.querySelector(arguments[0]).textContent;`, [ACCESS.button]), "Вручную");

  await open(session, ACCESS);
  await session.key("Escape");
  await until(session, ACCESS, { open: false, expanded: "false", focusOnButton: true }, "the access menu closed by Escape");

  await open(session, ACCESS);
  await session.click(FIELD);
  await until(session, ACCESS, { open: false, expanded: "false", focusOnButton: false }, "the access menu closed by a click outside");

  await open(session, PLUGINS);
  await session.key("Escape");
  await until(session, PLUGINS, { open: false, expanded: "false", focusOnButton: true }, "«Плагины» closed by Escape");
});
