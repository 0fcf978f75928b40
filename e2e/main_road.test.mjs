// The main road in the real window, by keyboard where the page allows it:
// a new profile's welcome page, the e-mail code from the Zendrik ID
// stand-in's outbox, the second factor, setup (the name saved with the
// account service) and its skip, the workspace; after a restart the
// workspace opens signed in, and the access token is in no file of the
// test's home, only in the keyring; signing out returns to the welcome page
// and removes it from the keyring.
//
// Run under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session`;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { startKeyring, startStandIn } from "./account.mjs";
import { mainWindow, scale, sizeHints } from "./desktop.mjs";
import { makeHome, Session, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const EMAIL = "ada@example.test";
const SECOND_FACTOR = "246810";

// Waits for `selector`; a time-out names what the page showed instead.
async function shows(session, selector, what = selector) {
  try {
    await waitFor(() => session.execute(`return !!document.querySelector(${JSON.stringify(selector)})`), { timeoutMs: 60000, what });
  } catch (e) {
    const shown = await session.execute("return document.querySelector('#root')?.innerHTML.slice(0, 2000)").catch(() => "");
    throw new Error(`${e.message}; the page showed: ${shown}`);
  }
}

// The main window's fixed size, once the page's mode has reached it.
const fixedSize = (width, height) =>
  waitFor(() => {
    const id = mainWindow();
    const hints = id && sizeHints(id);
    const is = (s) => s && s.width === width * scale && s.height === height * scale;
    return hints && is(hints.min) && is(hints.max);
  }, { what: `a fixed ${width}x${height} window`, timeoutMs: 30000 });

// Every file under `dir` whose bytes hold `text`.
function filesHolding(dir, text) {
  const found = [];
  const walk = (at) => {
    for (const name of readdirSync(at)) {
      const full = path.join(at, name);
      const info = statSync(full, { throwIfNoEntry: false });
      if (!info) continue;
      if (info.isDirectory()) walk(full);
      else if (info.isFile() && readFileSync(full).includes(text)) found.push(full);
    }
  };
  walk(dir);
  return found;
}

const pageState = (session) => session.execute(`return JSON.parse(localStorage.getItem("zendrik_desktop_state") || "null")`);
const storedToken = (session) =>
  session.execute(`return window.zendrikDesktop.getSecret("auth.session").then((t) => t, (e) => "error: " + e)`);

test("welcome → e-mail code → second factor → setup → skip → workspace; a restart opens it signed in", async () => {
  const home = makeHome();
  const standIn = await startStandIn();
  const stopKeyring = await startKeyring(home);
  const env = { ...home.env, SHELL: "/bin/sh", ZENDRIK_SITE_ORIGIN: standIn.origin };
  const post = (route, body) =>
    fetch(`${standIn.origin}${route}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  let s = null;
  try {
    await post("/__email", { mfa: { email: EMAIL, code: SECOND_FACTOR } });
    s = await startSession({ binary, env, log });
    let { session } = s;

    await shows(session, ".welcome", "the welcome page");
    await fixedSize(500, 620);
    await waitFor(() => session.execute("return document.activeElement?.textContent === 'Начать'"), { what: "Начать focused" });
    await session.key("Enter");

    await session.type("input[type=email]", EMAIL);
    await session.key("Enter");
    await shows(session, "input[autocomplete=one-time-code]", "the code field");
    const outbox = await (await fetch(`${standIn.origin}/__outbox?to=${encodeURIComponent(EMAIL)}`)).json();
    const code = outbox.codes.at(-1).code;
    await session.type("input[autocomplete=one-time-code]", code);
    await session.key("Enter");
    await shows(session, ".signin[data-stage=mfa]", "the second factor");
    await session.type("input[autocomplete=one-time-code]", SECOND_FACTOR);
    await session.key("Enter");

    await shows(session, ".setup[data-page=theme]", "setup");
    await fixedSize(1040, 680);
    await session.key("Enter");
    await shows(session, ".setup[data-page=profile]", "the profile page");
    await session.type(".setup input", " Byron");
    await session.key("Enter");
    await shows(session, ".setup[data-page=work]", "the work page");
    await waitFor(async () => {
      const requests = await (await fetch(`${standIn.origin}/__requests`)).json();
      return requests.find((r) => r.method === "PUT" && r.path.endsWith("profile"));
    }, { what: "the name saved" }).then((put) => {
      const body = typeof put.body === "string" ? JSON.parse(put.body) : put.body;
      assert.match(body.preferred_name, / Byron$/);
    });
    await session.click(Session.button("Пропустить настройку"));
    await shows(session, ".workspace", "the workspace");

    const token = JSON.parse(await storedToken(session));
    const access = token.access_token ?? token.accessToken;
    assert.ok(typeof access === "string" && access.length > 8, JSON.stringify(token));
    const setup = await session.execute(`return JSON.parse(localStorage.getItem("zendrik-desktop.setup.v1") || "{}")`);
    assert.equal(Object.keys(setup).length, 1);

    await s.stop();
    s = await startSession({ binary, env, log });
    ({ session } = s);
    await shows(session, ".workspace", "the workspace after the restart");
    const state = await pageState(session);
    assert.equal(state.step, "workspace");
    assert.equal(state.user.email, EMAIL);
    assert.equal(state.authSession.tokenStored, true);
    assert.equal(state.authSession.token, undefined);
    assert.equal(JSON.parse(await storedToken(session)).access_token ?? null, token.access_token ?? null);

    // The access token is in no file of the test's home (the program's data
    // and page storage included); the keyring holds it.
    assert.deepEqual(filesHolding(home.root, access), []);
    const inKeyring = spawnSync("secret-tool", ["search", "--all", "--unlock", "service", "Zendrik Desktop"], {
      env: { ...process.env, ...home.env }, encoding: "utf8",
    });
    assert.ok(inKeyring.stdout.includes(access), "the keyring holds the token");

    // Signing out from the account section: the welcome page, no state
    // record, and no session entry left in the keyring.
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="account"]');
    await session.click('.account-section [data-action="sign-out"]');
    await shows(session, ".welcome", "the welcome page after the sign-out");
    await fixedSize(500, 620);
    assert.equal(await pageState(session), null);
    await waitFor(() => {
      const left = spawnSync("secret-tool", ["search", "--all", "--unlock", "service", "Zendrik Desktop"], {
        env: { ...process.env, ...home.env }, encoding: "utf8",
      });
      return !`${left.stdout}`.includes("auth.session") && !`${left.stdout}`.includes(access);
    }, { what: "the keyring entry gone" });
  } finally {
    await s?.stop();
    await stopKeyring();
    standIn.child.kill("SIGTERM");
    home.remove();
  }
});
