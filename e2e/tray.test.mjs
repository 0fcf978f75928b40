// The tray of the real program against a stub StatusNotifierWatcher on the
// session bus: the menu each tray_update exports, the clicks and their
// "tray-action" events, showing the window, quitting, switching the tray
// off and on, a watcher that restarts, and a program with no watcher or no
// bus at all.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names
// the program.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { activeWindow, interfaceShown, mainWindow, pastWatchdog, startOpenbox } from "./desktop.mjs";
import { expectedPixmap, itemId, menuLines, startWatcher } from "./tray.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const here = path.dirname(fileURLToPath(import.meta.url));
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

// One program run under the driver, through run-with-status.sh (its pid
// and exit status land in `record`), with a watcher already running.
async function withTray(fn, { watcher = true } = {}) {
  const home = makeHome();
  const record = path.join(home.root, "record");
  mkdirSync(record);
  const stopWm = await startOpenbox(home);
  const stub = watcher ? await startWatcher() : null;
  let s = null;
  try {
    s = await startSession({
      binary: path.join(here, "run-with-status.sh"),
      env: { ...home.env, ZENDRIK_E2E_BINARY: binary, ZENDRIK_E2E_RECORD: record, SHELL: "/bin/sh" },
      log,
    });
    const sessionUp = Date.now();
    const status = () => {
      const file = path.join(record, "status");
      return existsSync(file) && readFileSync(file, "utf8").trim();
    };
    await fn({ session: s.session, stub, status, home, sessionUp });
  } finally {
    await s?.stop();
    await stub?.stop();
    await stopWm();
    home.remove();
  }
}

async function invokeOk(session, cmd, args) {
  const answer = await session.invoke(cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

const update = (session, state) => invokeOk(session, "tray_update", { state });

// Clicks the item with this label in the current menu. The interface
// answers each tray action with a fresh tray_update of its own, which may
// replace the menu (and its dbusmenu ids) between the read and the click:
// then the menu is read again (bounded).
async function clickLabel(stub, service, label) {
  for (let attempt = 0; ; attempt++) {
    const id = itemId(await stub.layout(service), label);
    try {
      return await stub.click(service, id);
    } catch (error) {
      if (attempt >= 4 || !/does not refer/.test(error.message)) throw error;
    }
  }
}

const tail = ["---", "Показать Zendrik Desktop", "---", "Выйти"];

test("each tray_update exports exactly its labels, enabled flags and separators", async () => {
  await withTray(async ({ session, stub }) => {
    const service = await stub.item();
    const props = await stub.properties(service);
    assert.equal(props.Id, "zendrik-desktop-tray");
    assert.equal(props.ToolTip[2], "Zendrik Desktop");
    assert.equal(props.ItemIsMenu, false);
    assert.deepEqual(props.IconPixmap, [expectedPixmap()]);
    assert.deepEqual(menuLines(await stub.layout(service)), ["Показать Zendrik Desktop", "Выйти"]);

    const cases = [
      ["labels {}", { running: false, labels: {} },
        ["Runtime остановлен [off]", "Модель не загружена [off]", "---", "Запустить runtime",
          "<Загрузить модель> [off]", "Выгрузить модель [off]", ...tail]],
      ["an empty start label", { running: false, labels: { start: "" } },
        ["Runtime остановлен [off]", "Модель не загружена [off]", "---", "",
          "<Загрузить модель> [off]", "Выгрузить модель [off]", ...tail]],
      ["running with no model", { running: true, loadedModel: null, models: [{ id: "m", name: "M" }], labels: {} },
        ["Runtime работает [off]", "Модель не загружена [off]", "---", "Остановить runtime",
          "<Загрузить модель>", "  M", "Выгрузить модель [off]", ...tail]],
      ["stopped with Q loaded", {
        running: false, loadedModel: "Q", labels: {},
        models: [{ id: "q-id", name: "Q" }, { id: "Q", name: "Other" }],
      }, ["Runtime остановлен [off]", "Модель: Q [off]", "---", "Запустить runtime",
        "<Загрузить модель>", "  Q [off]", "  Other [off]", "Выгрузить модель", ...tail]],
      ["empty models", { running: true, models: [], labels: {} },
        ["Runtime работает [off]", "Модель не загружена [off]", "---", "Остановить runtime",
          "<Загрузить модель> [off]", "Выгрузить модель [off]", ...tail]],
      // dbusmenu reads "_" as a mnemonic mark: doubled, it shows literally.
      ["qwen2_5", { running: true, models: [{ id: "qwen2_5", name: "qwen2_5" }], labels: { unload: "un_load" } },
        ["Runtime работает [off]", "Модель не загружена [off]", "---", "Остановить runtime",
          "<Загрузить модель>", "  qwen2__5", "un__load [off]", ...tail]],
    ];
    for (const [name, state, lines] of cases) {
      await update(session, state);
      assert.deepEqual(menuLines(await stub.layout(service)), lines, name);
    }
    const refused = await session.invoke("tray_update", { state: { running: true, labels: {}, models: null } });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /field `models`/);
  });
});

test("clicks emit tray-action, show the window, and quit exits 0", async () => {
  await withTray(async ({ session, stub, status, sessionUp }) => {
    const service = await stub.item();
    await session.execute(`
      window.__trayActions = [];
      const shell = window.__zendrikShell;
      return shell.invoke("plugin:event|listen", { event: "tray-action", target: { kind: "Any" },
        handler: shell.callback((e) => window.__trayActions.push(e.payload)) });`);
    const ours = { running: false, labels: {}, models: [{ id: "a:b", name: "A B" }] };
    const actions = () => session.execute("return window.__trayActions;");
    for (const [label, count] of [["Runtime остановлен", 0], ["A B", 1], ["Запустить runtime", 2]]) {
      await update(session, ours);
      await clickLabel(stub, service, label);
      await waitFor(async () => (await actions()).length >= count, { what: `${count} tray actions` });
    }
    // Actions arrive in the order of the clicks: once the last click's has
    // come, an action of the disabled line's would be here before it.
    await waitFor(async () => (await actions()).some((a) => a.action === "start"), { what: "the start action" });
    assert.deepEqual(await actions(), [
      { action: "load", model: "a:b" },
      { action: "start", model: null },
    ], "the disabled status line does nothing");

    // "show" and a left click (Activate) bring the hidden window back,
    // focused. Closed only once the interface's first mode and the start-up
    // watchdog are over: either would show it again.
    const id = await interfaceShown();
    await pastWatchdog(sessionUp);
    for (const bringBack of [
      () => clickLabel(stub, service, "Показать Zendrik Desktop"),
      () => stub.activate(service),
    ]) {
      await invokeOk(session, "window_close", {});
      await waitFor(() => !mainWindow(), { what: "the window hidden" });
      await bringBack();
      await waitFor(() => mainWindow() === id, { what: "the window shown" });
      await waitFor(() => activeWindow() === id, { what: "the window focused" });
    }

    await clickLabel(stub, service, "Выйти").catch(() => {});
    await waitFor(() => status() !== false, { what: "the exit", timeoutMs: 60000 });
    assert.equal(status(), "0");
  });
});

test("the menu bar switch removes and rebuilds the item; a new watcher gets it again", async () => {
  await withTray(async ({ session, stub }) => {
    const first = await stub.item();
    // Switched on while on: no second registration (checked below, once a
    // later registration has come).
    assert.equal(await invokeOk(session, "desktop_menu_bar_set", { enabled: true }), true);

    await update(session, { running: true, labels: {} });
    assert.equal(await invokeOk(session, "desktop_menu_bar_set", { enabled: false }), false);
    await waitFor(async () => (await stub.items()).length === 0, { what: "the item's name to vanish" });
    await update(session, { running: false, labels: {} });
    assert.equal((await invokeOk(session, "desktop_settings_get", {})).menuBar, false);

    assert.equal(await invokeOk(session, "desktop_menu_bar_set", { enabled: true }), true);
    const second = await stub.item();
    assert.notEqual(second, first, "a fresh item");
    // Registrations reach the watcher in the order they were made.
    assert.equal((await stub.registrations()).length, 2, "setup_tray twice: one registration");
    assert.deepEqual(menuLines(await stub.layout(second)), ["Показать Zendrik Desktop", "Выйти"]);
    assert.equal((await invokeOk(session, "desktop_settings_get", {})).menuBar, true);

    // The watcher's name gets a new owner (a panel restart): the item
    // registers with it again.
    await stub.stop();
    const next = await startWatcher();
    try {
      assert.equal(await next.item(), second);
      assert.deepEqual(menuLines(await next.layout(second)), ["Показать Zendrik Desktop", "Выйти"]);
    } finally {
      await next.stop();
    }
  });
});

test("without a watcher the program runs, and registers once one appears", async () => {
  await withTray(async ({ session }) => {
    await update(session, { running: true, labels: {} });
    // As the page receives it (the driver's own JSON does not keep key order).
    const text = await session.execute(
      `return window.__zendrikShell.invoke("desktop_settings_get", {}).then((v) => JSON.stringify(v));`);
    assert.deepEqual(Object.keys(JSON.parse(text)), ["keepAwake", "launchAtLogin", "logsPath", "menuBar"]);
    const late = await startWatcher();
    try {
      const service = await late.item();
      assert.equal(menuLines(await late.layout(service))[0], "Runtime работает [off]");
    } finally {
      await late.stop();
    }
  }, { watcher: false });
});

test("without a session bus the program starts and ends normally", async () => {
  const home = makeHome();
  const stopWm = await startOpenbox(home);
  const child = spawn(binary, [], {
    env: {
      ...process.env, ...home.env, SHELL: "/bin/sh",
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home.root, "no-bus")}`,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const done = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  try {
    await waitFor(() => mainWindow(), { what: "the main window", timeoutMs: 60000 });
    child.kill("SIGTERM");
    assert.deepEqual(await done, { code: 0, signal: null }, stderr);
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    await stopWm();
    home.remove();
  }
});
