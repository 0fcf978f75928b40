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
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { seedState } from "./account.mjs";
import { freePort, makeHome, Session, startSession, waitFor } from "./webdriver.mjs";
import { startWindowManager } from "./x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const runtime = process.env.ZENDRIK_RUNTIME_STAND_IN;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const ACCOUNT = "u-chat-attachments-e2e";
// A wide bound for conditions on a busy machine.
const WAIT_MS = 60000;
const FIELD = 'textarea[aria-label="Сообщение"]';
const PARAGRAPH = "Бюджет проекта вырос на десятую часть.";

// A minimal Word document with one paragraph per text, zipped by Python's
// zipfile (a ZIP writer independent of the page's reader).
function writeDocx(file, paragraphs) {
  const body = paragraphs.map((p) => `<w:p><w:r><w:t>${p}</w:t></w:r></w:p>`).join("");
  const parts = {
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    "_rels/.rels":
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    "word/document.xml": `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`,
  };
  const script = "import json, sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n  for name, text in json.load(sys.stdin).items(): z.writestr(name, text)\n";
  execFileSync("python3", ["-c", script, file], { input: JSON.stringify(parts) });
}

// Every file beneath `folder` whose path ends in `suffix`.
function filesUnder(folder, suffix) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true })
    .map((name) => path.join(folder, String(name)))
    .filter((file) => file.endsWith(suffix));
}

let home;
let stopWm;
let s;
let model;
let engineFolder;

const recorded = () => {
  const file = path.join(engineFolder, "payloads.jsonl");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
};

before(async () => {
  assert.ok(runtime, "ZENDRIK_RUNTIME_STAND_IN names the runtime stand-in");
  home = makeHome();
  engineFolder = path.join(home.env.XDG_DATA_HOME, "com.zendrik.desktop", "agent-kernel-v1");
  mkdirSync(engineFolder, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(engineFolder, "standin-control.json"), JSON.stringify({ recordPayloads: true }));
  const configDir = path.join(home.root, ".kavorent");
  mkdirSync(configDir, { recursive: true });
  const port = await freePort();
  model = spawn(runtime, [], { env: { HOME: home.root, KAVORENT_PORT: String(port), KAVORENT_CONFIG_DIR: configDir }, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(() => fetch(`${base}/api/status`).then((r) => r.ok, () => false), { what: "the runtime stand-in", timeoutMs: WAIT_MS });
  stopWm = await startWindowManager();
  s = await startSession({ binary, env: home.env, log });
  await seedState(s.session, { step: "workspace", user: { id: ACCOUNT, email: "attach@example.test" } });
  // The chat's model is the runtime stand-in's.
  await s.session.execute(
    `const [base, model] = arguments;
     const settings = JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") || "{}");
     settings.runtime = { ...(settings.runtime || {}), baseUrl: base };
     localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify(settings));
     localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify(model));
     setTimeout(() => location.reload(), 0);
     return true;`,
    [base, "stand-in-echo-1b"],
  );
  await waitFor(() => s.session.execute("return document.readyState === 'complete' && !!document.querySelector('.workspace');"), {
    what: "the reloaded workspace",
    timeoutMs: WAIT_MS,
  });
});

after(async () => {
  await s?.stop();
  await stopWm?.();
  if (model && model.exitCode === null && model.signalCode === null) {
    model.kill("SIGTERM");
    await new Promise((r) => model.once("exit", r));
  }
  home?.remove();
});

test("a message with a DOCX chosen through the file input runs on the engine and its original lies in attachments/", async () => {
  const docx = path.join(home.root, "план.docx");
  writeDocx(docx, [PARAGRAPH]);

  await s.session.click(Session.button("Новый чат"));
  await s.session.find(FIELD);
  // The file chooser's answer, given to the composer's file input.
  await s.session.type('input[type="file"][data-testid="composer-files"]', docx);
  await waitFor(
    () => s.session.execute(`return [...document.querySelectorAll(".composer-attachments li")].some((li) => li.textContent.includes("план.docx"));`),
    { what: "the document among the attachments", timeoutMs: WAIT_MS },
  );

  await s.session.click(FIELD);
  await s.session.type(FIELD, "Что в документе?");
  await s.session.key("Enter");

  // The runtime model echoes the last user message: the document's text,
  // the note where its original lies and the typed question.
  const reply = await waitFor(
    () =>
      s.session.execute(
        `const replies = [...document.querySelectorAll(".chat-message--assistant")].map((node) => node.textContent);
         return replies.find((text) => text.includes("echo:") && text.includes("Что в документе?")) ?? null;`,
      ),
    { what: "the model's reply in the chat", timeoutMs: WAIT_MS },
  );
  assert.ok(reply.includes(PARAGRAPH), reply);
  const relative = reply.match(/attachments\/[0-9a-f]{24}-[0-9a-f-]{36}-план\.docx/)?.[0];
  assert.ok(relative, reply);
  assert.equal(recorded().filter((payload) => payload.command === "Start").length, 1);

  // The chat's own folder, under the program's data folder, holds the original.
  const workspaces = path.join(home.env.XDG_DATA_HOME, "com.zendrik.desktop", "chat-workspaces");
  const originals = filesUnder(workspaces, "-план.docx");
  assert.equal(originals.length, 1, JSON.stringify(originals));
  assert.ok(originals[0].endsWith(path.join("files", relative)), originals[0]);
  assert.deepEqual(readFileSync(originals[0]), readFileSync(docx));
});
