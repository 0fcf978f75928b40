// The e-mail sign-in in the real window: the page asks for a code with the
// bridge's startEmailAuth, the test reads it from the Zendrik ID stand-in's
// outbox, and confirmEmailAuth signs in; the refresh cookie lands in
// gnome-keyring and the page cannot read it back with getSecret. The ID
// page opens on the site that the site address setting names (the
// stand-in), like the sign-in itself.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import { seedState, startKeyring, startStandIn } from "./account.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

// Calls a bridge function in the page; {ok, value} or {ok: false, error}.
function bridge(session, call) {
  return session.execute(
    `return window.zendrikDesktop.${call}.then(
       (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));`,
    [], 60000);
}

test("startEmailAuth and confirmEmailAuth sign in through the bridge; the ID page follows the site address", async () => {
  const home = makeHome();
  const standIn = await startStandIn();
  const stopKeyring = await startKeyring(home);
  const env = { ...home.env, SHELL: "/bin/sh", ZENDRIK_SITE_ORIGIN: standIn.origin };
  let s = null;
  try {
    s = await startSession({ binary, env, log });
    const { session } = s;
    await seedState(session);
    const email = "ada@example.test";
    const started = await bridge(session, `startEmailAuth({ email: ${JSON.stringify(email)} })`);
    assert.deepEqual(started, { ok: true, value: { message: "Код отправлен", ttl: 600 } });

    const outbox = await (await fetch(`${standIn.origin}/__outbox?to=${encodeURIComponent(email)}`)).json();
    const code = outbox.codes.at(-1).code;
    assert.match(code, /^\d{6}$/);

    const answer = await bridge(session,
      `confirmEmailAuth({ email: ${JSON.stringify(email)}, code: ${JSON.stringify(code)} })`);
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.status, "ok");
    assert.equal(answer.value.provider, "email");
    assert.equal(answer.value.user.provider, "email");
    assert.equal(answer.value.user.email, email);
    assert.equal(answer.value.token.refreshable, true);
    assert.equal(answer.value.token.refresh_token, undefined);
    assert.equal(answer.value.rawProfile.username, "ada");

    const record = await (await fetch(`${standIn.origin}/__email`)).json();
    const cookie = record.issued.at(-1).cookie;
    const stored = spawnSync("secret-tool", ["lookup", "service", "Zendrik Desktop", "user", "zendrik-id.refresh-token"],
      { env: { ...process.env, ...home.env }, encoding: "utf8" }).stdout;
    assert.equal(stored, JSON.stringify({ token: cookie, protocol: "email" }));

    // The page never gets the refresh credential.
    const secret = await bridge(session, `getSecret("zendrik-id.refresh-token")`);
    assert.equal(secret.ok, false, JSON.stringify(secret));
    assert.match(secret.error, /Secret key is reserved for the desktop session/);

    // The account page of the site address setting, not the built-in site's.
    const control = await fetch(`${standIn.origin}/__control`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ path: "/account", status: 200, body: "<!doctype html><title>ID</title>", contentType: "text/html", times: "always" }),
    });
    assert.equal(control.status, 200);
    await session.click('.service-switcher__item[data-service="id"]');
    await waitFor(() => session.execute("return document.querySelector('.service-page[data-service=id] .service-page__content')?.dataset.pageState === 'ready';"), {
      what: "the ID page loaded", timeoutMs: 60000,
    });
    assert.equal(await session.execute("return document.querySelector('.service-page iframe')?.getAttribute('src');"), `${standIn.origin}/account`);
    const asked = (await (await fetch(`${standIn.origin}/__requests`)).json()).filter((r) => r.path === "/account");
    assert.ok(asked.length > 0, "the stand-in was asked for /account");
  } finally {
    await s?.stop();
    await stopKeyring();
    standIn.child.kill("SIGTERM");
    home.remove();
  }
});
