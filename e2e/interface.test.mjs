// The interface in the real window under WebKitWebDriver: boot with the
// native deployment profile, the desktop bridge, the workspace, the
// language switch in WebKit, an event round trip, and no page error along
// the way.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { test } from "node:test";

import { seedState } from "./account.mjs";
import { useProgram } from "./support/suite.mjs";
import { scaled, waitFor } from "./webdriver.mjs";

test("the interface boots in the real window and talks to the shell through its bridge", async () => {
  const { session } = await useProgram();
  await seedState(session);
  // Page errors from here on are collected.
  await session.execute(`
    window.__e2eErrors = [];
    window.addEventListener("error", (e) => window.__e2eErrors.push("error: " + e.message));
    window.addEventListener("unhandledrejection", (e) => window.__e2eErrors.push("rejection: " + e.reason));
    return true;`);

  assert.deepEqual(
    await session.execute(`
      const b = window.zendrikDesktop;
      const names = Object.keys(b);
      return [names.length, names.every((n) => typeof b[n] === "function"), Object.isFrozen(b)];`),
    [209, true, true],
  );
  assert.deepEqual(
    await session.execute("return window.zendrikDesktop.deploymentBootstrap()"),
    { edition: "standard" },
    "the native profile",
  );
  assert.equal(await session.execute("return document.documentElement.dataset.platform"), "linux");
  assert.equal(await session.execute("return document.querySelector('.top-bar__title').textContent"), "Новый чат");

  // ru → en → ru in WebKit. The sidebar's notification button comes with
  // its own chunk: the page is whole once it shows.
  await waitFor(() => session.execute("return !!document.querySelector('.notification-centre__button')"), { what: "the notification button" });
  const snapshot = "return document.getElementById('root').innerHTML";
  const before = await session.execute(snapshot);
  await session.execute("document.querySelector('.language-switch').click(); return true;");
  await waitFor(
    async () => (await session.execute("return document.querySelector('.top-bar__title').textContent")) === "New chat",
    { what: "the English title" },
  );
  assert.equal(await session.execute("return document.documentElement.lang"), "en");
  assert.equal(await session.execute("return document.querySelector('[data-view=\"settings\"]').textContent"), "Settings");
  await session.execute("document.querySelector('.language-switch').click(); return true;");
  await waitFor(async () => (await session.execute("return document.documentElement.lang")) === "ru", { what: "ru" });
  assert.equal(await session.execute(snapshot), before, "the page is restored exactly");

  // An event round trip through the bridge and the event plug-in. A
  // listener of the test's own, added after the bridge's, marks each
  // event's arrival: calls are handled in order, and each emit reaches
  // the listeners in the order they were added.
  const trip = await session.execute(`
    const shell = window.__zendrikShell;
    const deadline = Date.now() + arguments[0];
    const got = [], seen = [];
    const off = window.zendrikDesktop.onTabCommand((text) => got.push(text));
    await shell.invoke("plugin:event|listen", { event: "desktop:tab-command", target: { kind: "Any" },
      handler: shell.callback((e) => seen.push(e.payload)) });
    const emit = (payload) => shell.invoke("plugin:event|emit", { event: "desktop:tab-command", payload });
    const arrived = async (count) => {
      while (seen.length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    };
    await emit("first");
    await arrived(1);
    off();
    await emit("second");
    await arrived(2);
    return { got, seen };`, [scaled(20000)]);
  assert.deepEqual(trip, { got: ["first"], seen: ["first", "second"] });

  assert.deepEqual(await session.execute("return window.__e2eErrors"), []);
});
