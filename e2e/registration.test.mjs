// Registration in the real window against the Zendrik ID stand-in, by
// keyboard where the page allows it: welcome, sign-in's "Создать Zendrik ID",
// the work e-mail and the code from the stand-in's outbox, the details and
// the accepted terms; the stand-in receives the legal object of the shipped
// document files (hashed again here from the files), the page reaches
// setup signed in with the registration's session in the keyring.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { startKeyring, startStandIn } from "./account.mjs";
import { reloadWithRuntimeAutoStartOff } from "./runtime_settings.mjs";
import { makeHome, Session, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const EMAIL = "grace@example.test";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../web");
const editions = JSON.parse(readFileSync(path.join(web, "legal/editions.json"), "utf8"));
const fileHash = (file) => createHash("sha256").update(readFileSync(path.join(web, file))).digest("hex");

// Waits for `selector`; a time-out names what the page showed instead.
async function shows(session, selector, what = selector) {
  try {
    await waitFor(() => session.execute(`return !!document.querySelector(${JSON.stringify(selector)})`), { timeoutMs: 60000, what });
  } catch (e) {
    const shown = await session.execute("return document.querySelector('#root')?.innerHTML.slice(0, 2000)").catch(() => "");
    throw new Error(`${e.message}; the page showed: ${shown}`);
  }
}

test("a new Zendrik ID is registered with the shipped documents' legal object and signed in", async () => {
  const home = makeHome();
  const standIn = await startStandIn();
  const stopKeyring = await startKeyring(home);
  const env = { ...home.env, SHELL: "/bin/sh", ZENDRIK_SITE_ORIGIN: standIn.origin };
  const outboxCode = async (purpose) => {
    const outbox = await (await fetch(`${standIn.origin}/__outbox?to=${encodeURIComponent(EMAIL)}`)).json();
    return outbox.codes.filter((c) => c.purpose === purpose).at(-1)?.code;
  };
  let s = null;
  try {
    s = await startSession({ binary, env, log });
    const { session } = s;
    await reloadWithRuntimeAutoStartOff(session, waitFor);

    await shows(session, ".welcome", "the welcome page");
    await waitFor(() => session.execute("return document.activeElement?.textContent === 'Начать'"), { what: "Начать focused" });
    await session.key("Enter");
    await session.click(Session.button("Создать Zendrik ID"));

    await shows(session, ".signup[data-stage=email]", "the registration page");
    await waitFor(() => session.execute("return document.activeElement?.type === 'email'"), { what: "the e-mail field focused" });
    await session.type(".signup input[type=email]", EMAIL);
    await session.key("Enter");
    await shows(session, ".signup[data-stage=code]", "the code field");
    const code = await waitFor(() => outboxCode("register"), { what: "the registration code" });
    await session.type(".signup input[autocomplete=one-time-code]", code);
    await session.key("Enter");

    await shows(session, ".signup[data-stage=details]", "the details");
    await session.type(".signup input[autocomplete=name]", "Grace Hopper");
    await session.type(".signup input[autocomplete=new-password]", "compiler-1952");
    await session.click(".signup .consent input[type=checkbox]");
    await session.key("Enter");

    await shows(session, ".setup", "setup after the registration");
    const record = await (await fetch(`${standIn.origin}/__email`)).json();
    assert.equal(record.registered.length, 1);
    const sent = record.registered[0];
    assert.equal(sent.email, EMAIL);
    assert.equal(sent.full_name, "Grace Hopper");
    assert.equal(sent.username, "grace");
    assert.deepEqual(sent.legal, {
      terms_accepted: true,
      terms_version: editions.terms.version,
      terms_hash: fileHash(`legal/${editions.terms.text}`),
      terms_pdf_hash: fileHash(`public/legal/${editions.terms.pdf}`),
      profile_consent: false,
      consent_version: editions.consent.version,
      consent_hash: fileHash(`legal/${editions.consent.text}`),
      consent_pdf_hash: fileHash(`public/legal/${editions.consent.pdf}`),
    });
    const state = await session.execute(`return JSON.parse(localStorage.getItem("zendrik_desktop_state") || "null")`);
    assert.equal(state.user.email, EMAIL);
    assert.equal(state.authSession.tokenStored, true);

    // The registration's own session: its token is in the keyring, and the
    // stand-in saw the three registration calls in order.
    const token = JSON.parse(await session.execute(`return window.zendrikDesktop.getSecret("auth.session")`));
    assert.ok(typeof token.access_token === "string" && token.access_token.length > 8, JSON.stringify(token));
    const requests = await (await fetch(`${standIn.origin}/__requests`)).json();
    assert.deepEqual(
      requests.map((r) => r.path).filter((p) => p.includes("/register")),
      ["/api/id/auth/register/email/request", "/api/id/auth/register/email/confirm", "/api/id/auth/register"],
    );
  } finally {
    await s?.stop();
    await stopKeyring();
    standIn.child.kill("SIGTERM");
    home.remove();
  }
});
