// The project tools in the real window, loaded from the product's own
// chunk, against a temporary project under HOME through the real native
// commands: make_dir, write, read (its reported sha256 is the file's),
// edit, search and list, an overwrite with the read's hash; then a
// project_run_command permitted once in the real command dialog and run
// in the sandbox. As root the sandbox refuses every command: the run is
// then an error result that ran nothing, and the file runs once more as the
// unprivileged test account (tests/support/as-test-account.sh), so the
// command really runs in bubblewrap.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { seedState } from "./account.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";
import { startWindowManager } from "./x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const asRoot = process.getuid() === 0;
const ACCOUNT = "u-project-tools-e2e";
const CHAT = "chat-e2e-project-tools";
const toolsModule = "/" + builtModulePath("src/chat/tools/project/index.ts");
const dialogsModule = "/" + builtModulePath("src/chat/tools/approvals/dialogs.tsx");
const sha = (text) => createHash("sha256").update(text).digest("hex");

// One tool call through the chunk's handlers: its answer, or the text of
// what it raised.
function tool(session, folder, name, args, permit) {
  return session.execute(
    `const [modulePath, folder, name, args, permit] = arguments;
     return import(modulePath).then((m) => {
       const context = { signal: new AbortController().signal, runId: "run-e2e", operationId: "op", chatId: "chat", scope: { accountId: "a", workspaceId: "w" },
         bridges: {}, route: { id: name, serverId: "zendrik-project", name }, permit: permit ?? undefined };
       return m.answerProjectTool({ folderOf: () => folder }, name, args, context).then((a) => a, (e) => ({ raised: String(e && e.message || e) }));
     }, (e) => ({ raised: String(e && e.stack || e) }));`,
    [toolsModule, folder, name, args, permit ?? null],
  );
}

const dialog = (session) =>
  session.execute(`const d = document.querySelector(".approval-dialog");
    return d && { kind: d.dataset.kind, focused: d.contains(document.activeElement) ? document.activeElement.textContent : null };`);

test("list, read, write, edit, search and a permitted command work through the real native commands", async () => {
  const home = makeHome();
  const project = path.join(realpathSync(home.root), "project");
  mkdirSync(project, { recursive: true });
  const stopWm = await startWindowManager();
  let s = null;
  try {
    s = await startSession({ binary, env: home.env, log });
    await seedState(s.session, { step: "workspace", user: { id: ACCOUNT, email: "tools@example.test" } });
    const { session } = s;
    const call = (name, args, permit) => tool(session, project, name, args, permit);

    assert.deepEqual(await call("project_make_dir", { path: "notes" }), { text: `Создана папка: ${project}/notes` });
    const created = await call("project_write_file", { path: "./notes/a.md", content: "alpha\nbeta\n", expected_sha256: "absent" });
    assert.equal(created.text, `Сохранено: ${project}/notes/a.md (11 байт).`, JSON.stringify(created));
    assert.equal(readFileSync(path.join(project, "notes/a.md"), "utf8"), "alpha\nbeta\n");

    const read = await call("project_read_file", { path: `${project}/notes/a.md` });
    assert.equal(read.text, `notes/a.md (11 байт; sha256=${sha("alpha\nbeta\n")}; строк: 2)\n\nalpha\nbeta\n`);

    const edited = await call("project_edit_file", { path: "notes/a.md", old_text: "beta", new_text: "gamma" });
    assert.match(edited.text, new RegExp(`^Изменено: ${project}/notes/a\\.md \\(замен: 1\\)\\.\\nDiff \\(предпросмотр, \\+1/-1\\):`));
    assert.equal(readFileSync(path.join(project, "notes/a.md"), "utf8"), "alpha\ngamma\n");

    // An edit forgets the verified version: an overwrite needs a new read.
    const refused = await call("project_write_file", { path: "notes/a.md", content: "delta\n" });
    assert.equal(refused.isError, true);
    await call("project_read_file", { path: "notes/a.md" });
    const replaced = await call("project_write_file", { path: "notes/a.md", content: "delta\n", overwrite_smaller: true });
    assert.equal(replaced.isError, undefined, JSON.stringify(replaced));
    assert.equal(readFileSync(path.join(project, "notes/a.md"), "utf8"), "delta\n");

    assert.deepEqual(await call("project_search", { query: "DELTA" }), { text: "notes/a.md:1  delta" });
    assert.equal((await call("project_list_files", {})).text, `${project}\nnotes/`);
    assert.match((await call("project_read_file", { path: "notes/A.md" })).text, /^Файла notes\/A\.md нет\. Похожие: notes\/a\.md/);
    assert.equal((await call("project_read_file", { path: `${project}x/a.md` })).isError, true);

    // The command, permitted once in the real dialog.
    const command = "printf ok > out.txt; echo x > ../outside.txt; true";
    await session.execute(
      `const [modulePath, request] = arguments;
       return import(modulePath).then((m) => { void m.requestApproval(request, new AbortController().signal).then((a) => (window.__answer = a)); return true; });`,
      [dialogsModule, { account: ACCOUNT, chatId: CHAT, kind: "command", folder: project, toolName: "project_run_command", arguments: { command, timeout_seconds: 30 } }],
    );
    await waitFor(async () => (await dialog(session))?.focused === "Отклонить", { what: "the command dialog with focus", timeoutMs: 30000 });
    await session.key("Tab");
    assert.equal((await dialog(session)).focused, "Разрешить один раз");
    await session.key("Enter");
    const answer = await waitFor(() => session.execute("return window.__answer ?? null;"), { what: "the command's permit" });
    assert.equal(answer.choice, "once", JSON.stringify(answer));

    const ran = await call("project_run_command", { command, timeout_seconds: 30 }, answer.permit);
    if (asRoot) {
      assert.deepEqual(ran, { text: "агентные команды от root не поддерживаются", isError: true });
      assert.equal(existsSync(path.join(project, "out.txt")), false);
    } else {
      assert.equal(ran.isError, false, JSON.stringify(ran));
      assert.equal(readFileSync(path.join(project, "out.txt"), "utf8"), "ok");
      assert.equal(existsSync(path.join(home.root, "outside.txt")), false);
      assert.match(ran.text, /Изоляция разрешает запись только в папку проекта/);
      assert.equal(ran.structured.sandbox.backend, "linux-bubblewrap");
    }
    // The permit was for one run.
    assert.equal((await call("project_run_command", { command, timeout_seconds: 30 }, answer.permit)).isError, true);
  } finally {
    await s?.stop();
    await stopWm();
    home.remove();
  }
});

const support = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../tests/support");

// As root, the whole file once more as the test account, on a display and
// bus of its own; the account's run takes the unprivileged branch above. As
// an ordinary user the first test already ran the command in bubblewrap.
test("as an unprivileged user the permitted command runs once in bubblewrap", { skip: !asRoot && "covered above" }, async () => {
  const env = {
    PATH: process.env.PATH,
    NO_AT_BRIDGE: "1",
    ZENDRIK_DESKTOP_BINARY: binary,
    ...(process.env.ZENDRIK_TEST_ACCOUNT ? { ZENDRIK_TEST_ACCOUNT: process.env.ZENDRIK_TEST_ACCOUNT } : {}),
    ...(process.env.ZENDRIK_E2E_VERBOSE ? { ZENDRIK_E2E_VERBOSE: process.env.ZENDRIK_E2E_VERBOSE } : {}),
  };
  // A clean environment: a test runner's own variables would make the
  // inner run a part of this one.
  const child = spawn(
    path.join(support, "as-test-account.sh"),
    [path.join(support, "with-display.sh"), "--", process.execPath, "--test", fileURLToPath(import.meta.url)],
    { env, stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const status = await new Promise((resolve) => child.on("close", resolve));
  assert.equal(status, 0, output);
  assert.match(output, /^# pass 1$/m, output);
  assert.match(output, /^# fail 0$/m, output);
});
