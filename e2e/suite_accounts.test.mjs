// Accounts of their own in the suite's one program (support/suite.mjs): a
// test that asks for an account gets a new user id on the workspace, which
// opens empty although an earlier account of the same program keeps its
// project and its stored chat.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program, or
// by itself under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY
// names the program.
import assert from "node:assert/strict";
import { test } from "node:test";

import { testFolder, useAccount } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const PROJECT_ID = "project-e2e-accounts";
const CHAT = "chat-1700000000001-accnts";

test("an account of a test's own opens an empty workspace while an earlier account keeps its project and chat", async () => {
  const first = await useAccount("accounts-first");
  const { session } = first;
  const stored = await session.invoke("chat_store_write", {
    account: first.user.id, chatId: CHAT, messages: [{ role: "user", content: "первый аккаунт", timestamp: Date.now() }],
  });
  assert.deepEqual(stored, { ok: true, value: true });
  await session.execute(
    `localStorage.setItem("zendrik_desktop_projects_v1:" + arguments[0], JSON.stringify(arguments[1]));
     window.__accountsReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    [first.user.id, [{ id: PROJECT_ID, name: "Первый", createdAt: Date.now(), path: testFolder("accounts"), pinned: false }]],
  );
  await waitFor(() => session.execute("return !window.__accountsReload && !!document.querySelector(arguments[0]);", [`.chat-folder[data-project-id="${PROJECT_ID}"]`]), {
    what: "the first account's project", timeoutMs: 60000,
  });

  const second = await useAccount("accounts-second");
  assert.equal(second.session, session, "one program for both");
  assert.notEqual(second.user.id, first.user.id);
  assert.equal(await session.execute("return !!document.querySelector('.chat-panel__empty');"), true);
  assert.equal(await session.execute("return document.querySelectorAll('.chat-folder').length;"), 0);
  assert.deepEqual(await session.invoke("chat_store_list", { account: second.user.id }), { ok: true, value: [] });
  const keys = await session.execute("return Object.keys(localStorage);");
  assert.deepEqual(keys.filter((key) => key.includes(first.user.id)), []);
  // The earlier account's chat stays in the store, under its own account.
  const kept = await session.invoke("chat_store_list", { account: first.user.id });
  assert.deepEqual(kept.value.map((chat) => chat.chatId), [CHAT]);
});
