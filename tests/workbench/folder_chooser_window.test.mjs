// The project folder chooser in the real main window under Xvfb: the native
// chooser GTK shows, driven from outside with xdotool, opening in the
// project's current folder when given one; and a whole write whose digest a
// following read gives back.
//
// Runs in the suite e2e/suites/page_commands.test.mjs, on its program
// (e2e/support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { standIn, testFolder, useProgram } from "../../e2e/support/suite.mjs";
import { waitFor } from "../../e2e/webdriver.mjs";
import { visibleWindows, xdotool } from "../../e2e/x11.mjs";

const chooserTitle = "Выберите рабочую папку проекта";

// Starts the chooser from the page; gives the pending answer and the
// chooser's window once it is shown and has the keyboard.
async function showChooser(session, args = {}) {
  const answer = session.invoke("project_choose_folder", args);
  const id = await waitFor(() => visibleWindows(chooserTitle)[0], {
    what: "the folder chooser",
    timeoutMs: 60000,
  });
  await waitFor(
    () => {
      xdotool("windowactivate", "--sync", id);
      return xdotool("getactivewindow").trim() === id;
    },
    { what: "the chooser's focus", timeoutMs: 30000, intervalMs: 250 },
  );
  return { answer, id };
}

test("the chooser is titled for the project, cancels with Escape and answers a typed folder", async () => {
  const picked = path.join(testFolder("folder-chooser"), "picked-project");
  mkdirSync(picked);
  await standIn("window-manager");
  const s = await useProgram();
  const cancelled = await showChooser(s.session);
  xdotool("key", "--clearmodifiers", "Escape");
  assert.deepEqual(await cancelled.answer, { ok: true, value: "" });
  await waitFor(() => visibleWindows(chooserTitle).length === 0, { what: "the chooser to close" });

  const typed = await showChooser(s.session);
  xdotool("key", "--clearmodifiers", "ctrl+l");
  xdotool("type", "--delay", "20", picked);
  // The location field completes names as they are typed; the answer is
  // whatever the field holds when Enter accepts it.
  xdotool("key", "--clearmodifiers", "Return");
  assert.deepEqual(await typed.answer, { ok: true, value: picked });
});

test("the chooser opens in the project's current folder: accepted at once, it answers that folder", async () => {
  const current = path.join(testFolder("folder-chooser-current"), "current-project");
  mkdirSync(current);
  await standIn("window-manager");
  const s = await useProgram();
  const shown = await showChooser(s.session, { path: current });
  // Nothing typed or picked: the chooser answers the folder it shows.
  xdotool("key", "--clearmodifiers", "Return");
  assert.deepEqual(await shown.answer, { ok: true, value: current });
  await waitFor(() => visibleWindows(chooserTitle).length === 0, { what: "the chooser to close" });
});

test("a whole write from the page answers the digest a following read gives", async () => {
  const project = path.join(testFolder("whole-write"), "project");
  mkdirSync(project);
  await standIn("window-manager");
  const s = await useProgram();
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  const contents = "первая строка\r\nвторая\n{\"a\": 1}\n";
  const written = await invoke("project_write_file", { path: project, relative: "notes/a.txt", contents });
  assert.equal(written.ok, true, JSON.stringify(written));
  assert.equal(written.value.bytes, Buffer.byteLength(contents));
  assert.equal(written.value.full, path.join(project, "notes", "a.txt"));
  assert.equal(readFileSync(path.join(project, "notes", "a.txt"), "utf8"), contents);
  const read = await invoke("project_read_file", { path: project, relative: "notes/a.txt" });
  assert.equal(read.ok, true, JSON.stringify(read));
  assert.match(written.value.sha256, /^[0-9a-f]{64}$/);
  assert.equal(read.value.sha256, written.value.sha256);

  // The digest of that read replaces the file; a stale one is refused.
  const again = await invoke("project_write_file", {
    path: project,
    relative: "notes/a.txt",
    contents: "новое\n",
    mode: "overwrite",
    expectedSha256: read.value.sha256,
  });
  assert.equal(again.ok, true, JSON.stringify(again));
  const stale = await invoke("project_write_file", {
    path: project,
    relative: "notes/a.txt",
    contents: "ещё\n",
    mode: "overwrite",
    expectedSha256: read.value.sha256,
  });
  assert.deepEqual(stale, {
    ok: false,
    error: "Файл изменился после чтения. Файл не записан; прочитай его заново через project_read_file.",
  });
});
