// Screens read whole in the real window, at its narrowest (980 × 640) and
// at 1280 × 800: in "Настройки → Модели" no label's box overlaps its
// field's and every address field shows its whole value; in the changes
// tab a line far longer than the pane is reachable (wrapped inside the
// diff, or scrolled to), git's note of a missing final line feed reads in
// words, and each line's comment button stands apart from the +/− column
// and shows while the pointer is on its line.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program, or
// by itself under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY
// names the program.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { git } from "./support/git.mjs";
import { ctrlShift, hover } from "./support/workbench.mjs";
import { testFolder, useAccount } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";
import { visibleWindows, xdotool } from "./x11.mjs";

const WAIT_MS = 60000;
const SIZES = [
  [980, 640],
  [1280, 800],
];

// Sets the main window's content size and waits until the page has it.
async function windowSize(session, width, height) {
  const [id] = visibleWindows("Zendrik Desktop");
  assert.ok(id, "the main window on the display");
  xdotool("windowsize", id, width, height);
  await waitFor(() => session.execute("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];", [width, height]), {
    what: `the page at ${width} × ${height}`, timeoutMs: WAIT_MS,
  });
}

// Back to the workspace's usual size for the suite's later tests.
const usualSize = (session) => windowSize(session, 1280, 820);

// For every label of a model card: the label, its field, whether their
// boxes overlap, whether either leaves the section's visible width, and,
// for an address field, whether its whole value fits in it.
const MODEL_LABELS = `
  const section = document.querySelector(".settings-view__section").getBoundingClientRect();
  return [...document.querySelectorAll(".model-card label[for]")].map((label) => {
    const field = document.getElementById(label.htmlFor);
    const a = label.getBoundingClientRect();
    const b = field.getBoundingClientRect();
    const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    const outside = [a, b].some((r) => r.left < section.left - 0.5 || r.right > section.right + 0.5);
    const whole = field.type !== "url" || field.scrollWidth <= field.clientWidth + 1;
    return { card: label.closest(".model-card").dataset.provider, label: label.textContent, overlap, outside, whole, value: field.value ?? "" };
  });`;

test("«Модели» settings: no label overlaps its field and addresses show whole at 980 × 640 and 1280 × 800", async () => {
  const { session } = await useAccount("screens-models");
  try {
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="models"]');
    await session.find('.model-card[data-provider="gigachat"] input[type="url"]', { timeoutMs: WAIT_MS });
    for (const [width, height] of SIZES) {
      await windowSize(session, width, height);
      const rows = await waitFor(async () => {
        const found = await session.execute(MODEL_LABELS);
        return found.length > 0 ? found : null;
      }, { what: "the model cards' labels", timeoutMs: WAIT_MS });
      const at = `${width} × ${height}`;
      assert.deepEqual(rows.filter((r) => r.overlap), [], `labels over their fields at ${at}`);
      assert.deepEqual(rows.filter((r) => r.outside), [], `labels or fields beyond the section at ${at}`);
      assert.deepEqual(rows.filter((r) => !r.whole), [], `addresses cut at ${at}`);
      // GigaChat's own address is among those read whole.
      assert.ok(rows.some((r) => r.card === "gigachat" && r.value.startsWith("https://gigachat.")), JSON.stringify(rows));
    }
  } finally {
    await usualSize(session);
  }
});

// One word far wider than the pane, so wrapping must break inside it.
const LONG = "long-" + "x".repeat(600) + "-tail";

// Where the long line's last character is, once the diff is scrolled as far
// right as it goes, against the diff's visible box, the side panel's and
// the window's; and the comment button's box against the +/− column's.
const DIFF_LAYOUT = `
  const text = [...document.querySelectorAll(".changes-diff__text")].find((t) => t.textContent.endsWith("-tail") && t.getClientRects().length > 0);
  if (!text) return null;
  const pane = text.closest(".changes-pane__diff");
  pane.scrollLeft = pane.scrollWidth;
  const node = text.lastChild;
  const range = document.createRange();
  range.setStart(node, node.length - 1);
  range.setEnd(node, node.length);
  const last = range.getBoundingClientRect();
  const box = pane.getBoundingClientRect();
  const side = pane.closest(".workbench-side, .workbench-bottom").getBoundingClientRect();
  const within = (r, b) => r.left >= b.left - 0.5 && r.right <= b.right + 0.5;
  const line = text.closest(".changes-diff__line");
  const button = line.querySelector("button").getBoundingClientRect();
  const sign = line.querySelector(".changes-diff__sign").getBoundingClientRect();
  return {
    inDiff: within(last, box) && last.width > 0,
    inPanel: within(last, side) && within(last, { left: 0, right: innerWidth }),
    buttonApart: button.right <= sign.left + 0.5,
    buttonName: line.querySelector("button").getAttribute("aria-label"),
    notes: [...document.querySelectorAll(".changes-diff__note")].map((n) => n.textContent),
  };`;

// The context line " first" and its comment button's opacity.
const FIRST_LINE = '//div[contains(@class,"changes-diff__line")][.//span[contains(@class,"changes-diff__text") and .=" first"]]';
const COMMENT_OPACITY = `const line = document.evaluate(${JSON.stringify(FIRST_LINE)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  return getComputedStyle(line.querySelector("button")).opacity;`;

test("the changes tab: a long line is reachable, a missing final line feed reads in words, comment buttons stand apart", async () => {
  const { session, user } = await useAccount("screens-diff");
  const folder = testFolder("screens-diff");
  mkdirSync(folder, { recursive: true });
  git(folder, "init", "-q", "-b", "main");
  writeFileSync(path.join(folder, "long.txt"), "first\nlast");
  git(folder, "add", "long.txt");
  git(folder, "commit", "-q", "-m", "start");
  writeFileSync(path.join(folder, "long.txt"), `first\n${LONG}\nlast`);
  const projectId = "project-screens-diff";
  await session.execute(
    `localStorage.setItem("zendrik_desktop_projects_v1:" + arguments[0], JSON.stringify(arguments[1]));
     window.__screensReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    [user.id, [{ id: projectId, name: "Экраны", createdAt: Date.now(), path: folder, pinned: false }]],
  );
  await waitFor(() => session.execute("return !window.__screensReload && !!document.querySelector(arguments[0]);", [`.chat-folder[data-project-id="${projectId}"]`]), {
    what: "the project in the side bar", timeoutMs: WAIT_MS,
  });
  await session.click(`.chat-folder[data-project-id="${projectId}"] button[aria-label="Новый чат в проекте"]`);
  const chatId = await waitFor(() => session.execute("return document.querySelector('.chat-view[data-chat-id]')?.dataset.chatId ?? null;"), {
    what: "the project's new chat", timeoutMs: WAIT_MS,
  });
  const composer = `.chat-view[data-chat-id="${chatId}"] textarea[aria-label="Сообщение"]`;
  try {
    // The changes tab: Ctrl+Shift+G from the composer.
    await session.click(composer, { timeoutMs: WAIT_MS });
    await ctrlShift(session, "G");
    await session.find('.changes-files__file[data-path="long.txt"][aria-selected="true"]', { timeoutMs: WAIT_MS });
    for (const [width, height] of SIZES) {
      await windowSize(session, width, height);
      const layout = await waitFor(() => session.execute(DIFF_LAYOUT), { what: "the long line in the diff", timeoutMs: WAIT_MS });
      const at = `${width} × ${height}`;
      assert.equal(layout.inDiff, true, `the long line's end in the diff's box at ${at}`);
      assert.equal(layout.inPanel, true, `the long line's end within the side panel and the window at ${at}`);
      assert.equal(layout.buttonApart, true, `the comment button apart from the +/− column at ${at}`);
      assert.equal(layout.buttonName, "Прокомментировать строку (Shift — несколько строк)");
      // "last" has no line feed before and after: one note, under it.
      assert.deepEqual(layout.notes, ["Нет перевода строки в конце файла"]);
      // The comment button shows while the pointer is on its line only.
      await hover(session, ".changes-file__name");
      await waitFor(async () => (await session.execute(COMMENT_OPACITY)) === "0", { what: `the comment button hidden off its line at ${at}`, timeoutMs: WAIT_MS });
      await hover(session, FIRST_LINE);
      await waitFor(async () => (await session.execute(COMMENT_OPACITY)) === "1", { what: `the comment button shown on hover at ${at}`, timeoutMs: WAIT_MS });
    }
  } finally {
    await usualSize(session);
  }
});
