// Attachments of the open chat in the real window, with the runtime
// stand-in as the chat's model and the stand-in engine beside the program:
// a Word document chosen through the composer's file input is read in the
// page, the message with it runs on the engine (the engine receives a
// Start), the model is told the document's text and where its original
// lies, and the original's bytes lie in the chat's working folder (made by
// chat_workspace_ensure) under attachments/.
//
// Run under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session`;
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// runtime stand-in.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { FIELD, Session, startChatApp, typeAndEnter, WAIT_MS } from "./support/chat.mjs";
import { writeDocx } from "./support/docx.mjs";
import { waitFor } from "./webdriver.mjs";

const ACCOUNT = "u-chat-attachments-e2e";
const PARAGRAPH = "Бюджет проекта вырос на десятую часть.";

// Every file beneath `folder` whose path ends in `suffix`.
function filesUnder(folder, suffix) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true })
    .map((name) => path.join(folder, String(name)))
    .filter((file) => file.endsWith(suffix));
}

let app;

before(async () => {
  app = await startChatApp({ account: ACCOUNT, email: "attach@example.test" });
});

after(async () => {
  await app?.stop();
});

test("a message with a DOCX chosen through the file input runs on the engine and its original lies in attachments/", async () => {
  const docx = path.join(app.home.root, "план.docx");
  writeDocx(docx, [PARAGRAPH]);

  await app.session.click(Session.button("Новый чат"));
  await app.session.find(FIELD);
  // The file chooser's answer, given to the composer's file input.
  await app.session.type('input[type="file"][data-testid="composer-files"]', docx);
  await waitFor(
    () => app.session.execute(`return [...document.querySelectorAll(".composer-attachments li")].some((li) => li.textContent.includes("план.docx"));`),
    { what: "the document among the attachments", timeoutMs: WAIT_MS },
  );

  await typeAndEnter(app.session, "Что в документе?");

  // The runtime model echoes the last user message: the document's text,
  // the note where its original lies and the typed question.
  const reply = await waitFor(
    () =>
      app.session.execute(
        `const replies = [...document.querySelectorAll(".chat-message--assistant")].map((node) => node.textContent);
         return replies.find((text) => text.includes("echo:") && text.includes("Что в документе?")) ?? null;`,
      ),
    { what: "the model's reply in the chat", timeoutMs: WAIT_MS },
  );
  assert.ok(reply.includes(PARAGRAPH), reply);
  const relative = reply.match(/attachments\/[0-9a-f]{24}-[0-9a-f-]{36}-план\.docx/)?.[0];
  assert.ok(relative, reply);
  assert.equal(app.payloads("Start").length, 1);

  // The chat's own folder, under the program's data folder, holds the original.
  const workspaces = path.join(app.home.env.XDG_DATA_HOME, "com.zendrik.desktop", "chat-workspaces");
  const originals = filesUnder(workspaces, "-план.docx");
  assert.equal(originals.length, 1, JSON.stringify(originals));
  assert.ok(originals[0].endsWith(path.join("files", relative)), originals[0]);
  assert.deepEqual(readFileSync(originals[0]), readFileSync(docx));
});
