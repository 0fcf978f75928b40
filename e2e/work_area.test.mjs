// The chat's work area in the real window with the workbench open and a
// long message in the thread, at the default 1280 × 800 and at the
// smallest window, 980 × 640: the message column keeps at least 420 px
// (the side panel narrows beside it, and at the smallest window lies over
// the chat as a drawer), the bubbles keep their width, the composer stays
// on screen, takes typing and sends, nothing overlaps (sidebar, thread,
// composer, side panel, tab strips, files header, the chat summary beside
// the bubbles), the side panel closes and opens again, and a chat whose
// files first open at the smallest size gets the same drawer.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program, or
// by itself under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY
// names the program.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { chooseRuntimeModel, messageTexts, openProjectChat, PROJECT_ID, PROJECT_NAME, typeAndEnter, waitForWorkspace } from "./support/chat.mjs";
import { testFolder, useAccount } from "./support/suite.mjs";
import { assertWorkArea, closeAndReopenSide, openFilesBeside, resizeWindow } from "./support/work-area.mjs";
import { waitFor } from "./webdriver.mjs";

const WAIT_MS = 60000;
// The window size the other tests of the suite find.
const DEFAULT_SIZE = [1280, 820];

const longMessage = (label) =>
  `${label}: ` + Array.from({ length: 36 }, (_, i) => `слово${i} длинного сообщения`).join(" ");

// Types a long message, sends it, and waits for it in the thread (the
// runtime's address refuses, so the run ends at once with an error).
async function sendLong(session, label) {
  const text = longMessage(label);
  await typeAndEnter(session, text);
  await waitFor(async () => (await messageTexts(session, "user")).includes(text), { what: `"${label}" sent`, timeoutMs: WAIT_MS });
}

test("the work area holds at 1280 × 800 and at 980 × 640 with the workbench open and a long message", async () => {
  const { session, user } = await useAccount("work-area");
  const project = testFolder("work-area");
  writeFileSync(path.join(project, "README.md"), "# Проект\n");
  await chooseRuntimeModel(session, "http://127.0.0.1:9", {
    account: user.id,
    projects: [{ id: PROJECT_ID, name: PROJECT_NAME, createdAt: Date.now(), path: project, pinned: false }],
  });
  await waitForWorkspace(session, { selector: ".workspace .chat-folder", what: "the workspace with the project" });
  try {
    await resizeWindow(session, 1280, 800);
    await openProjectChat(session);
    await sendLong(session, "первое");
    // Without the files the summary stands beside the messages, at a modest share.
    const alone = await assertWorkArea(session, null);
    assert.ok(alone.summary && alone.summary.left >= alone.bubble.right, JSON.stringify(alone));
    await openFilesBeside(session);
    const beside = await assertWorkArea(session, "beside");
    // The project chat's summary offers its move: shown, and held to its share.
    assert.ok(beside.summary, JSON.stringify(beside));
    await sendLong(session, "второе, рядом с файлами");
    await assertWorkArea(session, "beside");
    await closeAndReopenSide(session);
    await assertWorkArea(session, "beside");

    await resizeWindow(session, 980, 640);
    await assertWorkArea(session, "drawer");
    await sendLong(session, "третье, под панелью");
    await assertWorkArea(session, "drawer");
    await closeAndReopenSide(session);
    await assertWorkArea(session, "drawer");
    assert.equal((await messageTexts(session, "user")).length, 3);

    // A chat whose files first open at the smallest size gets the drawer too.
    await openProjectChat(session);
    await sendLong(session, "четвёртое, в новом чате");
    await openFilesBeside(session);
    await assertWorkArea(session, "drawer");
  } finally {
    await resizeWindow(session, ...DEFAULT_SIZE);
  }
});
