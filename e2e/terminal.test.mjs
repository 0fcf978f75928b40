// The terminal tab in the real window, on a real bash: the chat menu's
// "Открыть в → Терминале" opens a terminal in the chat's project folder,
// 50 MB of `cat` output reach its emulator whole and in order, a
// smaller window gives the shell a smaller terminal (`stty size`), the tests
// tab's "Стоп" ends a running command with "Остановлено", and quitting from
// the tray with a shell, its background job and a test command running
// leaves none of them behind.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { seedState } from "./account.mjs";
import { geometry, interfaceShown, startOpenbox } from "./desktop.mjs";
import { askShell, catInTab, openChatTerminal, printedAs, SCREEN, typeLine } from "./support/terminal.mjs";
import { clickMenuItem, QUIT_LABELS, startWatcher } from "./tray.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";
import { xdotool } from "./x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const here = path.dirname(fileURLToPath(import.meta.url));
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const WAIT_MS = 60000;
const USER = { id: "term-1", email: "term@example.test" };
const PROJECT_ID = "project-e2e-terminal";
const ask = (session, tag, command) => askShell(session, tag, command, { timeoutMs: WAIT_MS });

// One line of the large text, Latin and Cyrillic.
const LINE = (i) => `${String(i).padStart(8, "0")} The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких французских булок, да выпей чаю.`;
const LARGE_BYTES = 50 * 1000 * 1000;

function largeText() {
  const lines = [];
  for (let i = 0, bytes = 0; bytes < LARGE_BYTES; i += 1) {
    lines.push(LINE(i));
    bytes += Buffer.byteLength(LINE(i)) + 1;
  }
  return lines.join("\n") + "\n";
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));

test("a terminal from the chat menu runs in the project folder, follows the window's size and ends with the program, as do test commands", async () => {
  const home = makeHome();
  const record = path.join(home.root, "record");
  mkdirSync(record);
  // A short prompt, so each answer is a line of its own.
  writeFileSync(path.join(home.root, ".bash_profile"), "PS1='$ '\n");
  const project = realpathSync(mkdtempSync(path.join(os.tmpdir(), "zendrik-terminal-project-")));
  writeFileSync(path.join(project, "README.md"), "# проект\n");
  const stopWm = await startOpenbox(home);
  const stub = await startWatcher();
  const status = () => {
    const file = path.join(record, "status");
    return existsSync(file) && readFileSync(file, "utf8").trim();
  };
  const pids = [];
  let s = null;
  try {
    s = await startSession({
      binary: path.join(here, "run-with-status.sh"),
      env: { ...home.env, ZENDRIK_E2E_BINARY: binary, ZENDRIK_E2E_RECORD: record, SHELL: "/bin/bash" },
      log,
    });
    const { session } = s;
    await seedState(session, { step: "workspace", user: USER });
    await session.execute(
      `localStorage.setItem("zendrik_desktop_projects_v1:" + arguments[0], JSON.stringify(arguments[1]));
       setTimeout(() => location.reload(), 0);
       return true;`,
      [USER.id, [{ id: PROJECT_ID, name: "Терминал", createdAt: Date.now(), path: project, pinned: false }]],
    );
    await session.click(`.chat-folder[data-project-id="${PROJECT_ID}"] button[aria-label="Новый чат в проекте"]`, { timeoutMs: WAIT_MS });
    await session.find('.chat-view textarea[aria-label="Сообщение"]', { timeoutMs: WAIT_MS });

    // "Действия с чатом" → "Открыть в" → "Терминале".
    await openChatTerminal(session, { timeoutMs: WAIT_MS });
    assert.equal(await ask(session, "PWD", "pwd"), project);

    // 50 MB of output: every character reaches the page in order, and the
    // emulator parsed it all, down to the last line.
    const text = largeText();
    writeFileSync(path.join(project, "large.txt"), text);
    const { received, lines } = await catInTab(session, "large.txt", { timeoutMs: 300000 });
    assert.deepEqual(received, printedAs(text));
    const last = text.slice(text.lastIndexOf("\n", text.length - 2) + 1, -1);
    assert.ok(lines.includes(last), `the last line ${last} on the screen`);

    // A smaller window: the shell's terminal shrinks with it.
    const id = await interfaceShown();
    const before = await ask(session, "SIZE1", "stty size");
    assert.match(before, /^\d+ \d+$/);
    const { width, height } = geometry(id);
    xdotool("windowsize", id, Math.max(1000, width - 300), Math.max(660, height - 300));
    await waitFor(() => geometry(id).height < height, { what: "the smaller window" });
    const after = await waitFor(async () => {
      const size = await ask(session, `SIZE${Date.now()}`, "stty size");
      return size !== before && size;
    }, { what: "a smaller stty size", timeoutMs: WAIT_MS });
    assert.ok(Number(after.split(" ")[0]) < Number(before.split(" ")[0]), `${before} → ${after}`);

    // A shell with a background job, then quit from the tray.
    pids.push(Number(await ask(session, "SHELL", "echo $$")));
    await typeLine(session, "sleep 1000 &");
    pids.push(Number(await ask(session, "JOB", "echo $!")));
    assert.ok(pids.every((pid) => pid > 0 && alive(pid)), `running: ${pids}`);

    // The tests tab: "Стоп" ends a running command; a second one, still
    // running, joins the shell and its job.
    const TESTS = ".workbench[data-shown] .tests-pane";
    const FIELD = `${TESTS} input[aria-label="Команда тестов"]`;
    const button = (text) => `//*[contains(@class, "tests-pane__bar")]//button[normalize-space(.)=${JSON.stringify(text)}]`;
    const runCommand = async (command) => {
      // What the field held goes (Ctrl+A, Backspace), the command is typed.
      await session.click(FIELD);
      await session.keys("Control", "a");
      await session.key("Backspace");
      await session.type(FIELD, command);
      await waitFor(async () => (await session.execute("return document.querySelector(arguments[0]).value;", [FIELD])) === command, { what: `${command} typed` });
      await session.click(button("Запустить"));
      await session.find(`${button("Стоп")}[not(@disabled)]`, { timeoutMs: WAIT_MS });
    };
    const verdict = () => session.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [`${TESTS} .tests-pane__verdict`]);
    // Ctrl+Shift+T from the focused terminal, which passes it to the workbench.
    await session.execute("document.querySelector(arguments[0]).terminal.focus(); return true;", [SCREEN]);
    await session.keys("Control", "Shift", "t");
    await session.find(FIELD, { timeoutMs: WAIT_MS });
    await runCommand("sleep 60");
    await session.click(button("Стоп"));
    await waitFor(async () => (await verdict()) === "Остановлено", { what: "Остановлено", timeoutMs: WAIT_MS });

    await runCommand("sleep 1000 & echo TESTS:$$:$!; wait");
    const testPids = await waitFor(async () => {
      const output = await session.execute("return document.querySelector(arguments[0])?.textContent ?? '';", [`${TESTS} .tests-pane__output`]);
      const found = /TESTS:(\d+):(\d+)/.exec(output);
      return found && [Number(found[1]), Number(found[2])];
    }, { what: "the test command's pids", timeoutMs: WAIT_MS });
    pids.push(...testPids);
    assert.ok(pids.every((pid) => pid > 0 && alive(pid)), `running: ${pids}`);

    const service = await stub.item();
    // The program may end before it answers the click: an error then is
    // no failure, but it is named if the program did not end.
    const clickError = await clickMenuItem(stub, service, QUIT_LABELS, WAIT_MS);
    await waitFor(() => status() !== false, { what: "the exit", timeoutMs: WAIT_MS }).catch((error) => {
      const stderr = path.join(record, "stderr");
      const tail = existsSync(stderr) ? readFileSync(stderr, "utf8").split("\n").slice(-40).join("\n") : "";
      throw new Error(`${error.message}; the click: ${clickError?.message ?? "answered"}; the program's last standard error:\n${tail}`);
    });
    assert.equal(status(), "0");
    await waitFor(() => pids.every((pid) => !alive(pid)), { what: "no shell, job or test process left", timeoutMs: 15000 });
  } finally {
    await s?.stop();
    await stub.stop();
    await stopWm();
    for (const pid of pids.filter(alive)) process.kill(pid, "SIGKILL");
    rmSync(project, { recursive: true, force: true });
    home.remove();
  }
});
