// The window commands on the real window under Xvfb and openbox (top
// margin 40), driven with xdotool and wmctrl and checked with xprop, at the
// GDK_SCALE the suite runs with: dragging, closing, maximise and full-screen
// answers, the quick-access toggle, the on-screen check of a window larger
// than the work area, the edit menu and the window icons.
//
// ZENDRIK_DESKTOP_BINARY names the program; ZENDRIK_WINDOW_HARNESS the same
// program with two signal doors (tests/window/window_harness.cpp): signal 39
// toggles the quick-access window, signal 40 lists the open edit menus.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  activeWindow, geometry, interfaceShown, mainWindow, netState, pastWatchdog, run, scale, settle,
  startOpenbox, workArea, writeWindowState,
} from "./desktop.mjs";
import { seedProfile } from "./account.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const harness = process.env.ZENDRIK_WINDOW_HARNESS;
const here = path.dirname(fileURLToPath(import.meta.url));
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const S = scale;
const kToggleSignal = 39;
const kMenusSignal = 40;

// One program run under run-with-status.sh (for its pid): openbox, the
// window state given, a driver session; the window shown in workspace mode.
async function withWindow({ program = binary, state, home = makeHome(), keepHome = false }, fn) {
  // The profile opens on the workspace (seeded once per home).
  if (!existsSync(path.join(home.root, ".seeded"))) {
    await seedProfile({ binary, home });
    writeFileSync(path.join(home.root, ".seeded"), "");
  }
  if (state) writeWindowState(home, { x: 100, y: 100, maximized: false, decorated: false, ...state });
  const record = path.join(home.root, `run-${Date.now()}`);
  mkdirSync(record, { recursive: true });
  const menus = path.join(record, "menus.json");
  const stopWm = await startOpenbox(home);
  let s = null;
  try {
    s = await startSession({
      binary: path.join(here, "run-with-status.sh"),
      env: {
        ...home.env, GDK_SCALE: String(S), ZENDRIK_E2E_BINARY: program, ZENDRIK_E2E_RECORD: record,
        ZENDRIK_WINDOW_HARNESS_MENUS: menus,
      },
      log,
    });
    const sessionUp = Date.now();
    const { session } = s;
    const invoke = async (cmd, args) => {
      const answer = await session.invoke(cmd, args);
      assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
      return answer.value;
    };
    // The interface sets its own first mode as it boots; ours come after.
    await interfaceShown();
    await invoke("window_set_mode", { mode: "workspace" });
    const id = await waitFor(() => mainWindow(), { what: "the main window" });
    const pid = Number(readFileSync(path.join(record, "pid"), "utf8"));
    await fn({ session, invoke, id, pid, menus, home, sessionUp });
  } finally {
    await s?.stop();
    await stopWm();
    if (!keepHome) home.remove();
  }
}

const hasState = (id, ...names) => {
  const text = netState(id);
  return names.every((n) => text.includes(`_NET_WM_STATE_${n}`));
};

test("press, window_start_dragging, move (120, 80), release moves the window by (120, 80)", async () => {
  await withWindow({ state: { width: 1300, height: 900 } }, async ({ session, invoke, id }) => {
    const before = geometry(id);
    const press = { x: before.x + 300 * S, y: before.y + 300 * S };
    const moved = () => {
      const g = geometry(id);
      return g.x === before.x + 120 && g.y === before.y + 80;
    };
    // The drag starts from the press GTK last saw: the page hears of the
    // press after GTK has it.
    await session.execute(`
      window.__pressed = false;
      window.addEventListener("mousedown", () => (window.__pressed = true), { capture: true, once: true });
      return true;`);
    run("xdotool", ["mousemove", press.x, press.y]);
    run("xdotool", ["mousedown", 1]);
    await waitFor(() => session.execute("return window.__pressed"), { what: "the press to reach the page" });
    assert.equal(await invoke("window_start_dragging"), null);
    // Openbox moves the window with the pointer once its move has begun, by
    // the pointer's distance from the press. A few steps, as a hand would
    // make; then the last point again (by way of a neighbour, so that it is
    // a motion) until the window has followed: motion before the move
    // began is not seen.
    for (let i = 1; i <= 4; i++) run("xdotool", ["mousemove", press.x + 30 * i, press.y + 20 * i]);
    await waitFor(() => {
      if (moved()) return true;
      run("xdotool", ["mousemove", press.x + 121, press.y + 80]);
      run("xdotool", ["mousemove", press.x + 120, press.y + 80]);
      return false;
    }, { what: `a move by (120, 80) from ${JSON.stringify(before)} (now ${JSON.stringify(geometry(id))})` });
    run("xdotool", ["mouseup", 1]);
    assert.ok(moved(), `after the release: ${JSON.stringify(geometry(id))}`);
  });
});

test("window_close hides main; maximise and full-screen answers agree with _NET_WM_STATE", async () => {
  await withWindow({ state: { width: 1300, height: 900 } }, async ({ session, invoke, id, sessionUp }) => {
    const agree = async (what, maximized, fullscreen) => {
      await waitFor(() => hasState(id, "MAXIMIZED_VERT", "MAXIMIZED_HORZ") === maximized &&
        hasState(id, "FULLSCREEN") === fullscreen, { what: `${what}: ${netState(id)}` });
      assert.equal(await invoke("window_is_maximized"), maximized, what);
      assert.equal(await invoke("window_is_fullscreen"), fullscreen, what);
    };
    await agree("at start", false, false);
    await invoke("window_toggle_maximize");
    await agree("maximised", true, false);
    await invoke("window_toggle_maximize");
    await agree("restored", false, false);
    run("wmctrl", ["-i", "-r", id, "-b", "add,fullscreen"]);
    await agree("full screen", false, true);
    run("wmctrl", ["-i", "-r", id, "-b", "remove,fullscreen"]);
    await agree("left full screen", false, false);

    // Close only once the start-up watchdog has passed, or it undoes the
    // close.
    await pastWatchdog(sessionUp);
    assert.equal(await invoke("window_close"), null);
    await waitFor(() => !mainWindow(), { what: "window_close to hide the window" });
    // Nothing marks that a hidden window stays hidden: a stray show gets
    // this long to come.
    await settle(500);
    assert.equal(mainWindow(), undefined, "still hidden");
    assert.equal(await session.url(), "app://localhost/index.html", "the window and page live on");
    await invoke("window_set_mode", { mode: "workspace" });
    assert.equal(await waitFor(() => mainWindow(), { what: "shown again" }), id, "the same window");
  });
});

test("the quick-access toggle hides a focused main and brings a hidden or minimised one back, focused", async () => {
  await withWindow({ program: harness, state: { width: 1300, height: 900 } }, async ({ id, pid, sessionUp }) => {
    const toggle = () => process.kill(pid, kToggleSignal);
    const backAndFocused = (what) =>
      waitFor(() => mainWindow() === id && activeWindow() === id && !hasState(id, "HIDDEN"), { what });
    // A hide before the start-up watchdog would be undone. The watchdog
    // may also have shown the window before the interface did, and then
    // without focus: focus it by hand.
    await pastWatchdog(sessionUp);
    run("xdotool", ["windowactivate", "--sync", id]);
    await backAndFocused("the window focused at start");
    toggle();
    await waitFor(() => !mainWindow(), { what: "the toggle to hide the focused window" });
    toggle();
    await backAndFocused("the toggle to bring the hidden window back, focused");
    run("xdotool", ["windowminimize", id]);
    await waitFor(() => hasState(id, "HIDDEN"), { what: "minimised" });
    toggle();
    await backAndFocused("the toggle to bring the minimised window back, focused");
  });
});

test("a window larger than the work area goes to the work area's top-left corner", async () => {
  // Larger than the whole screen in both directions, placed inside it.
  await withWindow({ state: { width: 1950, height: 1100, x: 10, y: 60 } }, async ({ id }) => {
    const area = workArea();
    const [left, , top] = (run("xprop", ["-id", id, "_NET_FRAME_EXTENTS"]).match(/\d+/g) || [0, 0, 0, 0]).map(Number);
    await waitFor(() => {
      const g = geometry(id);
      return g.x === area.x + left && g.y === area.y + top && g.width >= area.width;
    }, { what: `the work area's corner ${JSON.stringify(area)} (now ${JSON.stringify(geometry(id))})` });
  });
});

// The edit menu: its entries as the harness lists them, and the editing
// commands its items run on a text field of the page.
test("the edit menu: shapes, one label, Select all + Cut + Paste, gone once closed", async () => {
  await withWindow({ program: harness, state: { width: 1300, height: 900 } }, async ({ session, invoke, id, pid, menus }) => {
    const openMenus = async () => {
      rmSync(menus, { force: true });
      process.kill(pid, kMenusSignal);
      await waitFor(() => existsSync(menus), { what: "the menu list" });
      return JSON.parse(readFileSync(menus, "utf8"));
    };
    const shown = async (editable, labels) => {
      assert.equal(await invoke("show_edit_menu", labels === undefined ? { editable } : { editable, labels }), null);
      const list = await waitFor(async () => {
        const m = await openMenus();
        return m.length === 1 && m[0].visible && m[0];
      }, { what: "the menu to pop up" });
      return list.items;
    };
    const close = async () => {
      run("xdotool", ["key", "Escape"]);
      await waitFor(async () => (await openMenus()).length === 0, { what: "the menu to be destroyed" });
    };
    const choose = async (downs) => {
      await shown(true);
      for (let i = 0; i < downs; i++) run("xdotool", ["key", "Down"]);
      run("xdotool", ["key", "Return"]);
      await waitFor(async () => (await openMenus()).length === 0, { what: "the menu to be destroyed after a choice" });
    };

    // A text field on top of the interface, focused by a real click (the
    // press the popup is anchored to).
    await session.execute(`
      const field = document.createElement("input");
      field.id = "e2e-field";
      field.value = "hello world";
      Object.assign(field.style, { position: "fixed", left: "20px", top: "20px", width: "300px",
        height: "40px", zIndex: "2147483647" });
      document.body.append(field);
      return true;`);
    const g = geometry(id);
    run("xdotool", ["mousemove", g.x + 170 * S, g.y + 40 * S]);
    run("xdotool", ["click", 1]);
    await waitFor(() => session.execute(`return document.activeElement?.id === "e2e-field"`), { what: "the field focused" });

    const plain = ["Undo", "Redo", "---", "Cut", "Copy", "Paste", "---", "Select All"];
    assert.deepEqual(await shown(true), plain);
    await close();
    assert.deepEqual(await shown(false), ["Copy", "---", "Select All"]);
    await close();
    assert.deepEqual(await shown(true, null), plain);
    await close();
    assert.deepEqual(await shown(true, { copy: "Скопировать" }), plain.map((t) => (t === "Copy" ? "Скопировать" : t)));
    await close();

    const field = () => session.execute(`
      const f = document.getElementById("e2e-field");
      return { value: f.value, start: f.selectionStart, end: f.selectionEnd, focused: document.activeElement === f };`);
    // Items in keyboard order: Undo, Redo, Cut, Copy, Paste, Select All.
    await choose(6);
    await waitFor(async () => (await field()).end - (await field()).start === 11, { what: "all selected" });
    await choose(3);
    await waitFor(async () => (await field()).value === "", { what: "the cut" });
    await choose(5);
    await waitFor(async () => (await field()).value === "hello world", { what: "the paste" });
    assert.equal((await field()).focused, true);
  });
});

const iconOf = (id) => {
  const text = run("xprop", ["-id", id, "_NET_WM_ICON"]);
  return text.includes("=") ? createHash("sha256").update(text).digest("hex") : "none";
};

test("the three icon variants give three different _NET_WM_ICON; a stored choice applies at the next start", async () => {
  const home = makeHome();
  try {
    const seen = {};
    await withWindow({ home, keepHome: true }, async ({ session, invoke, id }) => {
      const initial = iconOf(id);
      assert.notEqual(initial, "none", "the application's own icon at start");
      // Each choice below differs from the one before: its icon is the
      // first different one the window shows.
      let previous = initial;
      for (const [icon, answer] of [["kavorent", "kavorent"], [" tikku ", "tikku"], ["Tikku", "default"]]) {
        assert.equal(await invoke("set_dock_icon", { icon }), answer);
        seen[answer] = await waitFor(() => {
          const now = iconOf(id);
          return now !== previous && now !== "none" && now;
        }, { what: `the ${answer} icon` });
        previous = seen[answer];
      }
      assert.equal(seen.default, initial, "default puts the application's icon back");
      assert.equal(new Set([seen.default, seen.kavorent, seen.tikku]).size, 3, JSON.stringify(seen));
      // The page sends its own record's icon at every start: it holds the
      // same choice as the program's file written below.
      await session.execute(
        `const key = "zendrik_desktop_settings_v1";
         const record = JSON.parse(localStorage.getItem(key) || "{}");
         localStorage.setItem(key, JSON.stringify({ ...record, dockIcon: "kavorent" }));
         return true;`);
    });
    const file = path.join(home.env.XDG_DATA_HOME, "com.zendrik.desktop", "dock-icon");
    assert.equal(readFileSync(file, "utf8"), "default");
    writeFileSync(file, "kavorent\n");
    await withWindow({ home, keepHome: true }, async ({ id }) => {
      await waitFor(() => iconOf(id) === seen.kavorent, { what: "the stored kavorent icon" });
    });
  } finally {
    home.remove();
  }
});
