// The workbench commands from the real main window's page under Xvfb, as
// the interface calls them through window.__zendrikShell.invoke.
//
// Runs in the suite e2e/suites/page_commands.test.mjs, on its program
// (e2e/support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { standIn, testFolder, useProgram } from "../../e2e/support/suite.mjs";

test("listing, a new folder and a ranged read answer the page", async () => {
  const folder = testFolder("workbench-window");
  const project = path.join(folder, "project");
  mkdirSync(path.join(project, "src"), { recursive: true });
  mkdirSync(path.join(project, "docs"));
  writeFileSync(path.join(project, "src", "main.cpp"), "int main() {}\n");
  writeFileSync(path.join(project, "Заметки.md"), "первая строка\r\nвторая строка\n");
  await standIn("window-manager");
  const s = await useProgram();
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  const listed = await invoke("project_list_dir", { path: project, relative: "" });
  assert.equal(listed.ok, true, JSON.stringify(listed));
  assert.deepEqual(listed.value, [
    { dir: true, name: "docs", path: "docs", size: null },
    { dir: true, name: "src", path: "src", size: null },
    { dir: false, name: "Заметки.md", path: "Заметки.md", size: 53 },
  ]);
  // The key order as the page sees it (the driver's own transfer of
  // objects does not keep it).
  const keys = await s.session.execute(
    `return window.__zendrikShell.invoke("project_list_dir", arguments[0])
       .then((entries) => entries.map((entry) => Object.keys(entry).join(",")));`,
    [{ path: project, relative: "" }],
  );
  assert.deepEqual(keys, ["dir,name,path,size", "dir,name,path,size", "dir,name,path,size"]);

  const target = path.join(folder, "made", "deep");
  assert.deepEqual(await invoke("filesystem_make_dir", { path: target }), {
    ok: true,
    value: { created: true, full: target },
  });
  assert.deepEqual(await invoke("filesystem_make_dir", { path: target }), {
    ok: true,
    value: { created: false, full: target },
  });

  const read = await invoke("project_read_file", { path: project, relative: "Заметки.md", startLine: 1 });
  assert.equal(read.ok, true, JSON.stringify(read));
  assert.equal(read.value.content, "     1\tпервая строка\n     2\tвторая строка");
  assert.equal(read.value.ranged, true);
  assert.equal(read.value.total_lines, 2);
  assert.match(read.value.sha256, /^[0-9a-f]{64}$/);
});
