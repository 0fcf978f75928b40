// The git commands from the real main window's page under Xvfb, as the
// interface calls them through window.__zendrikShell.invoke, on a real
// repository with its own git settings.
//
// Run under `xvfb-run -a dbus-run-session`; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, readFileSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { makeHome, startSession } from "../../e2e/webdriver.mjs";
import { startWindowManager } from "../../e2e/x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

test("changes, staging and discarding a link answer the page", async () => {
  const home = makeHome();
  const root = realpathSync(home.root);
  const gitEnv = {
    ...home.env,
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_CONFIG_GLOBAL: path.join(root, ".gitconfig"),
    GIT_AUTHOR_DATE: "2026-01-02T03:04:05+00:00",
    GIT_COMMITTER_DATE: "2026-01-02T03:04:05+00:00",
  };
  writeFileSync(gitEnv.GIT_CONFIG_GLOBAL, "[user]\n\tname = Test\n\temail = test@example.com\n[gc]\n\tauto = 0\n");
  const project = path.join(root, "project");
  mkdirSync(project);
  const git = (...args) => execFileSync("git", ["-C", project, ...args], { env: { ...process.env, ...gitEnv } }).toString();
  git("init", "--quiet", "-b", "main");
  writeFileSync(path.join(project, "отчёт.txt"), "один\nдва\n");
  writeFileSync(path.join(project, "tracked.txt"), "keep me\n");
  git("add", "-A");
  git("commit", "--quiet", "-m", "base");
  writeFileSync(path.join(project, "отчёт.txt"), "один\nтри\nчетыре\n");
  symlinkSync("tracked.txt", path.join(project, "link"));

  const stopWm = await startWindowManager();
  const s = await startSession({ binary, env: gitEnv, log });
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
  try {
    const changes = await invoke("project_changes", { path: project });
    assert.equal(changes.ok, true, JSON.stringify(changes));
    const report = changes.value.files.find((file) => file.path === "отчёт.txt");
    assert.deepEqual(report, {
      additions: 2,
      binary: false,
      deletions: 1,
      path: "отчёт.txt",
      staged: false,
      status: "M",
      unstaged: true,
    });

    const staged = await invoke("project_stage_file", { path: project, file: "отчёт.txt", staged: true });
    assert.deepEqual(staged, { ok: true, value: true });
    assert.equal(git("-c", "core.quotePath=false", "diff", "--cached", "--name-only"), "отчёт.txt\n");

    const reverted = await invoke("project_revert_file", { path: project, file: "link" });
    assert.deepEqual(reverted, { ok: true, value: true });
    assert.equal(existsSync(path.join(project, "link")) || isLink(path.join(project, "link")), false);
    assert.equal(readFileSync(path.join(project, "tracked.txt"), "utf8"), "keep me\n");
  } finally {
    await s.stop();
    await stopWm();
    home.remove();
  }
});

function isLink(file) {
  try {
    return lstatSync(file).isSymbolicLink();
  } catch {
    return false;
  }
}
