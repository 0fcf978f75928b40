// The signed-in session in the real window, with the Zendrik ID stand-in
// and gnome-keyring: the code step names the address the code went to; an
// e-mail session that expires in 130 s is refreshed once ahead of its
// expiry and stays signed in; signing out from the
// account section returns to the welcome page and removes the token from
// the keyring; after a sign-in whose refresh the service refuses, the page
// asks to sign in again.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import { signOutFromAccountSection, startKeyring, startStandIn } from "./account.mjs";
import { reloadWithRuntimeAutoStartOff } from "./runtime_settings.mjs";
import { makeHome, Session, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const EMAIL = "ada@example.test";
const REFRESH_PATH = "/api/id/auth/refresh";

// Waits for `selector`; a time-out names what the page showed instead.
async function shows(session, selector, what = selector) {
  try {
    await waitFor(() => session.execute(`return !!document.querySelector(${JSON.stringify(selector)})`), { timeoutMs: 60000, what });
  } catch (e) {
    const shown = await session.execute("return document.querySelector('#root')?.innerHTML.slice(0, 2000)").catch(() => "");
    throw new Error(`${e.message}; the page showed: ${shown}`);
  }
}

const pageState = (session) => session.execute(`return JSON.parse(localStorage.getItem("zendrik_desktop_state") || "null")`);
const storedAccess = (session) =>
  session.execute(`return window.zendrikDesktop.getSecret("auth.session").then(
    (t) => t === null ? null : (JSON.parse(t).access_token ?? null), (e) => "error: " + e)`);

test("an expiring session is refreshed once and stays; sign-out returns to welcome without the token; a refused refresh asks to sign in again", async () => {
  const home = makeHome();
  const standIn = await startStandIn();
  const stopKeyring = await startKeyring(home);
  const env = { ...home.env, SHELL: "/bin/sh", ZENDRIK_SITE_ORIGIN: standIn.origin };
  const post = (route, body) =>
    fetch(`${standIn.origin}${route}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  const refreshes = async () =>
    (await (await fetch(`${standIn.origin}/__requests`)).json()).filter((r) => r.method === "POST" && r.path === REFRESH_PATH);
  const keyring = () =>
    spawnSync("secret-tool", ["search", "--all", "--unlock", "service", "Zendrik Desktop"], {
      env: { ...process.env, ...home.env }, encoding: "utf8",
    }).stdout + "";

  // Welcome → e-mail → the code from the outbox; setup, when shown, skipped.
  const signIn = async (session) => {
    await reloadWithRuntimeAutoStartOff(session, waitFor);
    await shows(session, ".welcome", "the welcome page");
    await waitFor(() => session.execute("return document.activeElement?.textContent === 'Начать'"), { what: "Начать focused" });
    await session.key("Enter");
    await session.type("input[type=email]", EMAIL);
    await session.key("Enter");
    await shows(session, "input[autocomplete=one-time-code]", "the code field");
    // The code step says where the code went, though the service's own
    // message does not.
    assert.equal(await session.execute("return document.querySelector('.auth-screen__notice')?.textContent ?? null;"),
      `Код отправлен на ${EMAIL}. Он действует 10 минут.`);
    const outbox = await (await fetch(`${standIn.origin}/__outbox?to=${encodeURIComponent(EMAIL)}`)).json();
    await session.type("input[autocomplete=one-time-code]", outbox.codes.at(-1).code);
    await session.key("Enter");
    await waitFor(() => session.execute("return !!document.querySelector('.workspace, .setup')"), { timeoutMs: 60000, what: "setup or the workspace" });
    if (await session.execute("return !!document.querySelector('.setup')")) await session.click(Session.button("Пропустить настройку"));
    await shows(session, ".workspace", "the workspace");
  };

  let s = null;
  try {
    await post("/__email", { expiresIn: 130 });
    s = await startSession({ binary, env, log });
    const { session } = s;
    await signIn(session);
    const first = await storedAccess(session);
    assert.ok(typeof first === "string" && first.length > 8, String(first));

    // Due 120 s before the expiry: about ten seconds after the sign-in.
    await waitFor(async () => (await refreshes()).length > 0, { timeoutMs: 90000, what: "the refresh" });
    await waitFor(async () => {
      const now = await storedAccess(session);
      return now !== first && now;
    }, { timeoutMs: 30000, what: "the refreshed token in the keyring" });
    const state = await pageState(session);
    assert.equal(state.step, "workspace");
    assert.equal(state.user.email, EMAIL);
    assert.equal(await session.execute("return !!document.querySelector('.reauth-banner')"), false);

    // Sign-out from the account section.
    assert.ok(keyring().includes("auth.session"), "the keyring holds the session before the sign-out");
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="account"]');
    await signOutFromAccountSection(session);
    await shows(session, ".welcome", "the welcome page after the sign-out");
    assert.equal(await pageState(session), null);
    await waitFor(() => !keyring().includes("auth.session"), { what: "the keyring entry gone" });
    // The refresh ahead of expiry happened once: the refreshed session
    // lasted 900 s, far beyond this test.
    assert.equal((await refreshes()).length, 1);

    // The service now refuses every refresh: the next session is asked to
    // sign in again, and stays signed in meanwhile.
    await post("/__control", {
      path: REFRESH_PATH, status: 401, json: { error: "refresh token not found or expired" }, times: "always",
    });
    await signIn(session);
    await shows(session, ".reauth-banner", "the banner asking to sign in again");
    const banner = await session.execute("return document.querySelector('.reauth-banner').textContent");
    assert.match(banner, /Для продолжения войдите в аккаунт заново\./);
    assert.match(banner, /Войти заново/);
    assert.equal((await refreshes()).length, 2);
    assert.equal((await pageState(session)).user.email, EMAIL);
  } finally {
    await s?.stop();
    await stopKeyring();
    standIn.child.kill("SIGTERM");
    home.remove();
  }
});
