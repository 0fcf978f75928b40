// Window modes on the real window under Xvfb and openbox (top margin 40,
// so the work area starts below the screen's top), at the GDK_SCALE the
// suite runs with. Sizes below are logical; X reports physical pixels.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  geometry, interfaceShown, mainWindow, netState, run, scale, screen, settle, sizeHints, startOpenbox,
  title, workArea, writeWindowState,
} from "./desktop.mjs";
import { seedProfile } from "./account.mjs";
import { makeHome, scaled, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const S = scale;

// One program run in a profile that opens on the workspace: openbox, the
// window state given, a driver session.
async function withWindow(state, fn) {
  const home = makeHome();
  await seedProfile({ binary, home });
  if (state) writeWindowState(home, { x: 100, y: 100, maximized: false, decorated: false, ...state });
  const stopWm = await startOpenbox(home);
  let s = null;
  try {
    s = await startSession({ binary, env: { ...home.env, GDK_SCALE: String(S) }, log });
    const setMode = async (mode) => {
      const answer = await s.session.invoke("window_set_mode", { mode });
      assert.deepEqual(answer, { ok: true, value: null }, `window_set_mode ${JSON.stringify(mode)}`);
    };
    // The interface sets its own first mode as it boots; ours come after.
    await interfaceShown();
    await fn({ session: s.session, setMode });
  } finally {
    await s?.stop();
    await stopWm();
    home.remove();
  }
}

const shown = () => waitFor(() => mainWindow(), { what: "the main window" });
// For checks that a size or place stays: no event marks the end of a mode
// that changes nothing (its on-screen check runs 180 ms later, unseen), so
// a wrong change gets this long to show.
const kStaysMs = 600;
const sizeIs = (id, w, h) => {
  const g = geometry(id);
  return g.width === w * S && g.height === h * S;
};

test("texts other than the exact modes give a fixed 500x620; 1400x900 stays", async () => {
  for (const mode of ["Workspace", " workspace", ""]) {
    await withWindow({ width: 1400, height: 900 }, async ({ setMode }) => {
      await setMode(mode);
      const id = await shown();
      await waitFor(() => sizeIs(id, 500, 620), { what: `500x620 for ${JSON.stringify(mode)}` });
      const hints = sizeHints(id);
      assert.deepEqual(hints.min, { width: 500 * S, height: 620 * S }, "minimum");
      assert.deepEqual(hints.max, { width: 500 * S, height: 620 * S }, "fixed size");
    });
  }
  await withWindow({ width: 1400, height: 900 }, async ({ setMode }) => {
    await setMode("workspace");
    const id = await shown();
    await settle(kStaysMs);
    assert.ok(sizeIs(id, 1400, 900), JSON.stringify(geometry(id)));
    assert.deepEqual(sizeHints(id).min, { width: 980 * S, height: 640 * S });
  });
});

test("1000x900 grows to 1280x900, centred, then re-centred in the work area", async () => {
  await withWindow({ width: 1000, height: 900 }, async ({ setMode }) => {
    await setMode("workspace");
    const id = await shown();
    await waitFor(() => sizeIs(id, 1280, 900), { what: "1280x900" });
    const area = workArea();
    const want = {
      x: area.x + Math.max(Math.trunc((area.width - 1280 * S) / 2), 0),
      y: area.y + Math.max(Math.trunc((area.height - 900 * S) / 2), 0),
    };
    await waitFor(() => {
      const g = geometry(id);
      return g.x === want.x && g.y === want.y;
    }, { what: `position ${JSON.stringify(want)} (now ${JSON.stringify(geometry(id))})` });
  });
});

test("1200x700 grows to 1280x820 and is not centred", async () => {
  await withWindow({ width: 1200, height: 700, x: 100, y: 100 }, async ({ setMode }) => {
    await setMode("workspace");
    const id = await shown();
    await waitFor(() => sizeIs(id, 1280, 820), { what: "1280x820" });
    await settle(kStaysMs);
    const g = geometry(id);
    assert.equal(g.x, 100 * S, JSON.stringify(g));
    assert.equal(g.y, 100 * S, JSON.stringify(g));
  });
});

test("a maximised window stays maximised", async () => {
  await withWindow({ width: 900, height: 700 }, async ({ setMode, session }) => {
    await setMode("workspace");
    await shown();
    await session.invoke("window_toggle_maximize");
    await waitFor(async () => (await session.invoke("window_is_maximized")).value === true, { what: "maximised" });
    await setMode("workspace");
    await settle(kStaysMs);
    assert.match(netState(mainWindow()), /MAXIMIZED_VERT/);
    assert.equal((await session.invoke("window_is_maximized")).value, true);
  });
});

async function fullScreen(session) {
  run("wmctrl", ["-r", title, "-b", "add,fullscreen"]);
  await waitFor(async () => (await session.invoke("window_is_fullscreen")).value === true, {
    what: "full screen",
  });
}

test("signin from full screen gives a fixed, centred 500x620 window", async () => {
  await withWindow({ width: 1300, height: 900 }, async ({ setMode, session }) => {
    await setMode("workspace");
    const id = await shown();
    await fullScreen(session);
    await setMode("signin");
    // Sized once the window has left full screen (polled every 50 ms) and
    // 350 ms more have passed.
    await waitFor(() => sizeIs(id, 500, 620), { what: "500x620", timeoutMs: 15000 });
    assert.equal((await session.invoke("window_is_fullscreen")).value, false);
    assert.deepEqual(sizeHints(id).max, { width: 500 * S, height: 620 * S });
    const area = workArea();
    await waitFor(() => {
      const g = geometry(id);
      return g.x === area.x + Math.trunc((area.width - 500 * S) / 2) &&
        g.y === area.y + Math.trunc((area.height - 620 * S) / 2);
    }, { what: `centred in the work area (now ${JSON.stringify(geometry(id))})` });
  });
});

test("signin followed at once by workspace stays resizable at 1280x820 or more", async () => {
  await withWindow({ width: 1300, height: 900 }, async ({ setMode, session }) => {
    await setMode("workspace");
    const id = await shown();
    await fullScreen(session);
    await setMode("signin");
    await setMode("workspace");
    // The signin's full-screen wait sizes the window 350 ms after it has
    // left full screen, unless a later mode came: give that moment a margin.
    await waitFor(() => !netState(id).includes("_NET_WM_STATE_FULLSCREEN"), { what: "full screen left" });
    await settle(scaled(350 + 1500));
    const g = geometry(id);
    assert.ok(g.width >= 1280 * S && g.height >= 820 * S, JSON.stringify(g));
    assert.equal(sizeHints(id).max, null, "resizable");
  });
});

test("the on-screen check moves a window one pixel past the work area, not one on its edge", async () => {
  const area0 = { width: screen().width };
  for (const [past, moved] of [[0, false], [1, true]]) {
    // 1400 logical wide, its right edge exactly on (or one pixel past) the screen's.
    const x = (area0.width - 1400 * S + past) / S;
    await withWindow({ width: 1400, height: 900, x, y: 100 }, async ({ setMode }) => {
      await setMode("workspace");
      const id = await shown();
      if (moved) {
        await waitFor(() => geometry(id).x !== Math.round(x * S), { what: `a move (now ${JSON.stringify(geometry(id))})` });
      } else {
        await settle(kStaysMs);
        assert.equal(geometry(id).x, Math.round(x * S), JSON.stringify(geometry(id)));
      }
    });
  }
});
