// The notification plug-in in the real program: a stand-in notification
// server (tests/support/stub_notifications.py) on the session bus receives
// what the page sends, with the sound beside the executable and the body
// escaped for a markup server; the plug-in's other commands stay unserved.
//
// Run under `xvfb-run -a dbus-run-session`; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { startNotificationServer } from "./notification_server.mjs";
import { makeHome, startSession } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

test("the page's notification reaches the desktop's notification server", async () => {
  const server = await startNotificationServer(["--markup"]);
  const home = makeHome();
  const s = await startSession({ binary, env: home.env, log });
  try {
    const { session } = s;
    assert.deepEqual(await session.invoke("plugin:notification|is_permission_granted"), { ok: true, value: true });
    assert.deepEqual(await session.invoke("plugin:notification|request_permission"), { ok: true, value: "granted" });
    const sent = await session.invoke("plugin:notification|notify", {
      options: { title: "Чат <один>", body: "Готово: <b>a</b> & b", sound: "Notification.wav" },
    });
    assert.deepEqual(sent, { ok: true, value: null });
    const { notifications } = await server.ask("notifications");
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
  } finally {
    await s.stop();
    await server.stop();
    home.remove();
  }
});
