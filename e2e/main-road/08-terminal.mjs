// The terminal and the tests tab on the road's project: Ctrl+J opens a
// terminal at the bottom, in the project folder, where `echo привет; pwd`
// answers both lines. Commands typed there write a package.json whose test
// script is `node --test` and a test that fails; the tests tab (Ctrl+Shift+T)
// then suggests "npm test", "Запустить" gives "Не прошли" with the failing
// test and its details, and "Отправить в чат" puts the failure into the
// composer as an attachment.
//
// The shell ends with `exit` and the bottom panel and the tests tab close,
// so the later steps find the workbench as they would without this one.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

import { SCREEN, terminalLines as lines, typeLine } from "../support/terminal.mjs";
import { clickRow, ctrl, onScreen } from "../support/workbench.mjs";
import { buttonIn, openProjectChat, shownText, waitFor, WAIT_MS } from "./ui.mjs";

export const title = "Ctrl+J opens a terminal in the project; a failing test written there runs in the tests tab and goes to the chat";

const TESTS = ".workbench[data-shown] .tests-pane";
const TEST_NAME = "сумма двух чисел";

// Under load the shell may print its prompts for lines typed ahead only
// when it gets to them, so an output line can start with "$ $ ": the
// prompts are not part of what is looked for.
const withoutPrompts = (line) => line?.replace(/^(?:\$ )+/, "");

// Waits for the lines `wanted` to follow one another in the emulator.
async function showsLines(session, wanted, what) {
  try {
    await waitFor(async () => {
      const shown = ((await lines(session)) ?? []).map(withoutPrompts);
      return shown.some((_, i) => wanted.every((line, j) => shown[i + j] === line));
    }, { what, timeoutMs: WAIT_MS });
  } catch (error) {
    error.message += `; the terminal showed: ${JSON.stringify(((await lines(session).catch(() => null)) ?? []).filter(Boolean).slice(-20))}`;
    throw error;
  }
}

// The package.json and the failing test, as shell commands (dash's printf).
const WRITE_PACKAGE = `printf '%s\\n' '{"name":"road","private":true,"scripts":{"test":"node --test"}}' > package.json`;
const WRITE_TEST = [
  "printf '%s\\n'",
  `'const test = require("node:test");'`,
  `'const assert = require("node:assert");'`,
  `'test("${TEST_NAME}", () => assert.strictEqual(2 + 2, 5));'`,
  "> sum.test.js",
].join(" ");

export async function run(road) {
  const { session } = road;
  const chatId = await openProjectChat(road);
  const composer = `.chat-view[data-chat-id="${chatId}"] textarea[aria-label="Сообщение"]`;

  await road.sub("Ctrl+J opens a terminal in the project folder", async () => {
    await session.click(composer, { timeoutMs: WAIT_MS });
    await ctrl(session, "j");
    await onScreen(session, SCREEN);
    await waitFor(async () => (await lines(session))?.some((line) => line.trim() !== ""), { what: "the shell's prompt", timeoutMs: WAIT_MS });
    await typeLine(session, "echo привет; pwd");
    await showsLines(session, ["привет", road.project], "привет and the project folder");
  });

  await road.sub("a package.json and a failing test written from the terminal", async () => {
    await typeLine(session, WRITE_PACKAGE);
    await typeLine(session, WRITE_TEST);
    await typeLine(session, "echo written:$(ls package.json sum.test.js | wc -l)");
    await showsLines(session, ["written:2"], "both files written");
    assert.equal(JSON.parse(readFileSync(path.join(road.project, "package.json"), "utf8")).scripts.test, "node --test");
  });

  await road.sub('the tests tab suggests "npm test"; "Запустить" shows the failing test and its details', async () => {
    await session.click(composer, { timeoutMs: WAIT_MS });
    await session.keys("Control", "Shift", "t");
    const field = `${TESTS} input[aria-label="Команда тестов"]`;
    await onScreen(session, field);
    await waitFor(async () => (await session.execute("return document.querySelector(arguments[0])?.placeholder;", [field])) === "npm test", {
      what: 'the suggested "npm test"',
      timeoutMs: WAIT_MS,
    });
    await shownText(session, `${TESTS} .tests-pane__note code`, "npm test");
    await clickRow(session, buttonIn("tests-pane__bar", "Запустить"));
    await shownText(session, `${TESTS} .tests-pane__verdict`, "Не прошли").catch(async (error) => {
      const shown = await session.execute(
        `const pane = document.querySelector(arguments[0]);
         const toggle = pane?.querySelector(".tests-pane__output-toggle[aria-expanded=false]");
         if (toggle) toggle.click();
         return new Promise((resolve) => setTimeout(() => resolve(pane?.textContent.slice(0, 3000)), 500));`,
        [TESTS],
      );
      error.message += `; the tab showed: ${shown}`;
      throw error;
    });
    assert.match(await shownText(session, `${TESTS} .tests-pane__count`, "упало"), /^1 упало$/);
    await clickRow(session, `//*[contains(@class, "tests-pane__failure-name") and normalize-space(.)=${JSON.stringify(TEST_NAME)}]`);
    const details = await shownText(session, `${TESTS} .tests-pane__details`, "5");
    assert.match(details, /4 !== 5/);
  });

  await road.sub('"Отправить в чат" puts the failure into the composer', async () => {
    await clickRow(session, buttonIn("tests-pane__summary", "Отправить в чат"));
    await shownText(session, `.chat-view[data-chat-id="${chatId}"] .composer-attachments`, "Тесты: упало 1");
  });

  await road.sub("the shell ends and the panels close", async () => {
    // The tests tab closes with Ctrl+W while it is the side's active tab.
    await session.click(composer, { timeoutMs: WAIT_MS });
    await ctrl(session, "w");
    await waitFor(async () => !(await session.execute("return !!document.querySelector(arguments[0]);", [TESTS])), { what: "the tests tab closed", timeoutMs: WAIT_MS });
    await typeLine(session, "exit");
    await shownText(session, ".workbench[data-shown] .terminal-pane__ended", "Сеанс завершён.");
    await session.click(composer, { timeoutMs: WAIT_MS });
    await ctrl(session, "j");
    await waitFor(async () => !(await session.execute(`const s = document.querySelector(arguments[0]); return !!s && s.getClientRects().length > 0;`, [SCREEN])), {
      what: "the bottom panel closed",
      timeoutMs: WAIT_MS,
    });
  });
}
