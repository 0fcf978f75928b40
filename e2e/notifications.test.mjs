// The notification plug-in in the real program: a stand-in notification
// server (tests/support/stub_notifications.py) on the session bus receives
// what the page sends, with the sound beside the executable and the body
// escaped for a markup server; the plug-in's other commands stay unserved.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { standIn, useProgram } from "./support/suite.mjs";

test("the page's notification reaches the desktop's notification server", async () => {
  const server = await standIn("notifications", "--markup");
  const { session, binary } = await useProgram();
  // The server may be the suite's since an earlier test: this test's
  // notifications are those after what it already holds.
  const earlier = (await server.ask("notifications")).notifications.length;
  assert.deepEqual(await session.invoke("plugin:notification|is_permission_granted"), { ok: true, value: true });
  assert.deepEqual(await session.invoke("plugin:notification|request_permission"), { ok: true, value: "granted" });
  const sent = await session.invoke("plugin:notification|notify", {
    options: { title: "Чат <один>", body: "Готово: <b>a</b> & b", sound: "Notification.wav" },
  });
  assert.deepEqual(sent, { ok: true, value: null });
  const notifications = (await server.ask("notifications")).notifications.slice(earlier);
  assert.equal(notifications.length, 1);
  const [n] = notifications;
  assert.equal(n.app, "Zendrik Desktop");
  assert.equal(n.summary, "Чат <один>");
  assert.equal(n.body, "Готово: &lt;b&gt;a&lt;/b&gt; &amp; b");
  assert.equal(n.hints["sound-file"], path.join(path.dirname(binary), "Notification.wav"));
  assert.equal(n.hints["desktop-entry"], "com.zendrik.desktop");
  assert.deepEqual(await session.invoke("plugin:notification|show", {}), {
    ok: false,
    error: "Command plugin:notification|show not found",
  });
});
