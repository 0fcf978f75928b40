// Branch review in the real window. A chat in a project with uncommitted
// work moves to a worktree of its own from its summary: the worktree holds
// the carried work, the changes tab shows it and the chat's terminal opens
// there. Then, on a fixture clone whose branch is pushed to a bare remote,
// its origin pointed at the code host's stand-in: the pull-request switches
// of "Код" turned on, the API address and the token entered in
// "Интеграции" by keyboard (the token lands in gnome-keyring under the
// account), then the repository panel's "Создать pull request в main"
// reaches the stand-in from app://localhost with the three headers, and
// the stand-in's scripted checks show in the watch line.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { seedState, startKeyring, startNodeStandIn } from "./account.mjs";
import { git } from "./support/git.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { askShell, openChatTerminal } from "./support/terminal.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const panelModule = "/" + builtModulePath("src/workbench/changes/pulls/index.ts");

const ACCOUNT = "u-changes-e2e";
// A chat the panel names; the test's checks do not need it in the chat list.
const CHAT = "chat-changes-e2e";
const TOKEN = "stand-in-token";
const WAIT_MS = 60000;

// A bare remote and a clone whose branch "feature" is pushed with one
// commit ahead of main; origin then names the stand-in's repository "o/r".
function fixtureClone(dir, origin) {
  const bare = path.join(dir, "remote.git");
  const clone = path.join(dir, "clone");
  mkdirSync(clone, { recursive: true });
  git(dir, "init", "-q", "--bare", "-b", "main", bare);
  git(clone, "init", "-q", "-b", "main");
  writeFileSync(path.join(clone, "README.md"), "fixture\n");
  git(clone, "add", "README.md");
  git(clone, "commit", "-q", "-m", "start");
  git(clone, "remote", "add", "origin", bare);
  git(clone, "push", "-q", "-u", "origin", "main");
  git(clone, "checkout", "-q", "-b", "feature");
  writeFileSync(path.join(clone, "feature.txt"), "feature\n");
  git(clone, "add", "feature.txt");
  git(clone, "commit", "-q", "-m", "feature");
  git(clone, "push", "-q", "-u", "origin", "feature");
  git(clone, "remote", "set-url", "origin", `${origin}/o/r.git`);
  return clone;
}

const startGitHub = () => startNodeStandIn("stand-ins/github-api/server.mjs", ["--cors", "app://localhost"]);

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
}

async function focus(session, selector) {
  await session.find(selector);
  await session.execute("document.querySelector(arguments[0]).focus(); return document.activeElement === document.querySelector(arguments[0]);", [selector]);
}

const text = (session, selector) => session.execute("return document.querySelector(arguments[0])?.innerText ?? '';", [selector]);

const storedToken = (home) =>
  spawnSync("secret-tool", ["lookup", "service", "Zendrik Desktop", "user", `account:${ACCOUNT}:integrations.github.token`], {
    env: { ...process.env, ...home.env },
    encoding: "utf8",
  }).stdout;

// A repository with work of every kind a move carries: a staged edit, an
// unstaged edit, an executable untracked file, and an ignored folder that
// stays behind.
function workingRepository(dir) {
  const repo = path.join(dir, "work", "repo");
  mkdirSync(repo, { recursive: true });
  git(repo, "init", "-q", "-b", "main");
  writeFileSync(path.join(repo, "staged.txt"), "one\n");
  writeFileSync(path.join(repo, "unstaged.txt"), "two\n");
  writeFileSync(path.join(repo, ".gitignore"), "build/\n");
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "start");
  writeFileSync(path.join(repo, "staged.txt"), "one, staged\n");
  git(repo, "add", "staged.txt");
  writeFileSync(path.join(repo, "unstaged.txt"), "two, unstaged\n");
  writeFileSync(path.join(repo, "run.sh"), "#!/bin/sh\necho new\n", { mode: 0o755 });
  mkdirSync(path.join(repo, "build"));
  writeFileSync(path.join(repo, "build", "out.bin"), "ignored\n");
  return repo;
}

const PROJECT_ID = "project-changes-e2e";
const shown = (selector) => `.workbench[data-shown] ${selector}`;

test("a worktree made by \"Создать и переместить чат\" holds the carried files and the chat follows it", async () => {
  const home = makeHome();
  // A short prompt, so each answer is a line of its own.
  writeFileSync(path.join(home.root, ".bash_profile"), "PS1='$ '\n");
  const repo = workingRepository(home.root);
  const before = { status: git(repo, "status", "--porcelain=v2"), staged: git(repo, "diff", "--cached"), unstaged: git(repo, "diff") };
  // The program reads its secrets at the start: a keyring of this test's
  // own, so the session bus does not start one that outlives it.
  const stopKeyring = await startKeyring(home);
  let s = null;
  try {
    s = await startSession({ binary, env: { ...home.env, SHELL: "/bin/bash" }, log });
    const { session } = s;
    await seedState(session, { step: "workspace", user: { id: ACCOUNT, email: "changes@example.test" } });
    await session.execute(
      `localStorage.setItem("zendrik_desktop_projects_v1:" + arguments[0], JSON.stringify(arguments[1]));
       setTimeout(() => location.reload(), 0);
       return true;`,
      [ACCOUNT, [{ id: PROJECT_ID, name: "Перенос", createdAt: Date.now(), path: repo, pinned: false }]],
    );
    await session.click(`.chat-folder[data-project-id="${PROJECT_ID}"] button[aria-label="Новый чат в проекте"]`, { timeoutMs: WAIT_MS });
    await session.find('.chat-view textarea[aria-label="Сообщение"]', { timeoutMs: WAIT_MS });

    // The chat summary's move opens the environment tab in worktree mode.
    await session.click(".chat-summary button.chat-summary__move", { timeoutMs: WAIT_MS });
    await session.click(`//*[contains(@class,"environment-pane")]//button[normalize-space(.)="Создать и переместить чат"]`, { timeoutMs: WAIT_MS });
    const moved = await waitFor(
      () =>
        session.execute(
          `const spans = document.querySelectorAll('.environment-pane__note[role="status"] span');
           return spans.length === 2 ? [spans[0].textContent, spans[1].textContent] : null;`,
        ),
      { what: "the worktree made", timeoutMs: WAIT_MS },
    ).catch(async (e) => {
      throw new Error(`${e.message}; the pane: "${await text(session, ".environment-pane")}"`);
    });
    const [worktree, branch] = moved;
    assert.match(branch, /^codex\/chat-/);
    assert.equal(path.dirname(worktree), path.dirname(repo));

    // The carried work: staged stays staged, unstaged stays unstaged, the
    // new file keeps its bytes and mode, the ignored folder stays behind.
    assert.equal(git(worktree, "rev-parse", "--abbrev-ref", "HEAD"), branch);
    assert.equal(git(worktree, "diff", "--cached"), before.staged);
    assert.equal(git(worktree, "diff"), before.unstaged);
    assert.equal(readFileSync(path.join(worktree, "run.sh"), "utf8"), "#!/bin/sh\necho new\n");
    assert.equal(statSync(path.join(worktree, "run.sh")).mode & 0o777, 0o755);
    assert.equal(existsSync(path.join(worktree, "build")), false);
    // The source is as it was.
    assert.equal(git(repo, "status", "--porcelain=v2"), before.status);
    assert.equal(git(repo, "diff", "--cached"), before.staged);
    assert.equal(readFileSync(path.join(repo, "build", "out.bin"), "utf8"), "ignored\n");

    // The changes tab opened on the worktree, listing what was carried.
    await waitFor(() => session.execute("return document.querySelector(arguments[0])?.value ?? null;", [shown("select.changes-pane__folder")]).then((v) => v === worktree), {
      what: "the changes tab on the worktree",
      timeoutMs: WAIT_MS,
    });
    for (const file of ["staged.txt", "unstaged.txt", "run.sh"]) await session.find(shown(`.changes-files__file[data-path="${file}"]`), { timeoutMs: WAIT_MS });

    // The chat's working folder is the worktree now: a terminal opened from
    // it starts there, and the summary no longer offers the move.
    await waitFor(async () => !(await session.execute("return !!document.querySelector('.chat-summary button.chat-summary__move');")), { what: "the move no longer offered" });
    await openChatTerminal(session, { timeoutMs: WAIT_MS });
    assert.equal(await askShell(session, "PWD", "pwd", { timeoutMs: WAIT_MS }), worktree);
  } finally {
    await s?.stop();
    await stopKeyring();
    home.remove();
  }
});

test("the API address and token entered by keyboard; a pull request created from the window and its checks watched", async () => {
  const home = makeHome();
  const gh = await startGitHub();
  const clone = fixtureClone(home.root, gh.origin);
  const stopKeyring = await startKeyring(home);
  let s = null;
  try {
    s = await startSession({ binary, env: { ...home.env, SHELL: "/bin/sh" }, log });
    const { session } = s;
    await seedState(session, { step: "workspace", user: { id: ACCOUNT, email: "changes@example.test" } });

    // "Код": offering and watching pull requests on, by keyboard.
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="code"]');
    for (const label of ["Готовить pull request", "Следить за проверками и ревью"]) {
      const toggle = `.settings-row[data-label="${label}"] input[role=switch]`;
      await focus(session, toggle);
      await session.key("Space");
      await waitFor(() => session.execute("return document.querySelector(arguments[0]).checked", [toggle]), { what: `${label} on` });
    }

    // "Интеграции": the API address and the token, by keyboard.
    await session.click('.settings-view__sections [data-section="integrations"]');
    const base = '.settings-row[data-label="Адрес API"] input';
    await focus(session, base);
    await session.execute("document.querySelector(arguments[0]).select(); return true;", [base]);
    await session.type(base, gh.origin);
    await session.key("Enter");
    await waitFor(
      () => session.execute('return JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1")).integrations.githubApiBase === arguments[0];', [gh.origin]),
      { what: "the API address stored" },
    );
    const token = '.settings-row[data-label="Токен доступа"] input[type=password]';
    await focus(session, token);
    await session.type(token, TOKEN);
    await session.key("Enter");
    await waitFor(async () => (await text(session, '.settings-row[data-label="Токен доступа"] small')) === "Токен сохранён. Введите новый, чтобы заменить его.", {
      what: "the token saved",
      timeoutMs: 30000,
    });
    assert.equal(storedToken(home), TOKEN);
    const storage = await session.execute("return JSON.stringify(localStorage);");
    assert.equal(storage.includes(TOKEN), false);

    // The stand-in's checks for the pull request about to be made.
    await fetch(`${gh.origin}/__github`, {
      method: "POST",
      body: JSON.stringify({ checks: { "*": { runs: [{ name: "build", conclusion: "failure" }, { name: "test" }], after: 0 } } }),
    });

    // The repository panel for the clone, placed by the product's own chunk.
    await session.execute(
      `const [modulePath, folder, chatId] = arguments;
       return import(modulePath).then((m) => {
         const host = document.createElement("div");
         host.id = "panel";
         host.style.cssText = "position:fixed;inset:0;z-index:99999;background:#fff";
         document.body.append(host);
         m.mountRepositoryPanel(host, { folder, chatId });
         return true;
       });`,
      [panelModule, clone, CHAT],
    );
    await waitFor(async () => (await text(session, "#panel button.pull-request__create")) === "Создать pull request в main", {
      what: "the offer",
      timeoutMs: 60000,
    }).catch(async (e) => {
      const seen = await (await fetch(`${gh.origin}/__requests`)).json();
      throw new Error(`${e.message}; the panel: "${await text(session, "#panel")}"; the host saw: ${JSON.stringify(seen.map((r) => r.path))}`);
    });
    await session.click("#panel button.pull-request__create");
    await waitFor(async () => (await text(session, "#panel button.pull-request__open")) === "Pull request #1", { what: "the pull request", timeoutMs: 60000 });

    const requests = await (await fetch(`${gh.origin}/__requests`)).json();
    const posts = requests.filter((r) => r.method === "POST");
    assert.equal(posts.length, 1);
    assert.equal(posts[0].path, "/repos/o/r/pulls");
    assert.deepEqual(JSON.parse(posts[0].body), { title: "feature", head: "feature", base: "main", body: "" });
    assert.deepEqual(posts[0].headers, {
      accept: "application/vnd.github+json",
      "x-github-api-version": "2022-11-28",
      authorization: `Bearer ${TOKEN}`,
    });
    await waitFor(async () => (await text(session, "#panel .pull-request__watch")) === "упало проверок: 1 из 2 · одобрений: 0", {
      what: "the watch line",
      timeoutMs: 60000,
    });
  } finally {
    await s?.stop();
    await stopKeyring();
    await stop(gh.child);
    home.remove();
  }
});
