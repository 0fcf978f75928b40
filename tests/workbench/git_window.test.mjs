// The git commands from the real main window's page under Xvfb, as the
// interface calls them through window.__zendrikShell.invoke, on a real
// repository with its own git settings.
//
// The repository's git settings are the test's own (GIT_CONFIG_GLOBAL in its
// folder, no system settings) for the git it runs itself; the program runs
// git with the suite's HOME, which holds no git settings.
//
// Runs in the suite e2e/suites/page_commands.test.mjs, on its program
// (e2e/support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { standIn, suiteHome, testFolder, useProgram } from "../../e2e/support/suite.mjs";

test("changes, staging and discarding a link answer the page", async () => {
  const root = testFolder("git-window");
  const gitEnv = {
    ...suiteHome().env,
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

  await standIn("window-manager");
  const s = await useProgram();
  const invoke = (cmd, args) => s.session.invoke(cmd, args);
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
});

function isLink(file) {
  try {
    return lstatSync(file).isSymbolicLink();
  } catch {
    return false;
  }
}
