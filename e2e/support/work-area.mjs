// The chat's work area as the window shows it: the sidebar, the message
// column (the thread), the composer, the workbench's side panel (beside the
// chat or as a drawer over it), the tab strips and the files header, each as
// its bounding box, and the checks that they hold together at a window size.
import assert from "node:assert/strict";

import { request, waitFor } from "../webdriver.mjs";
import { ctrl } from "./workbench.mjs";

const WAIT_MS = 60000;
export const MESSAGE_COLUMN_MIN = 420;
export const HIDE_DRAWER = 'button[aria-label="Скрыть панель материалов"]';
export const TABS_COUNTER = 'button[aria-label="Открытые вкладки"]';
const SIDE = '.workbench[data-shown] .workbench-side:not([hidden])';
export const FILES_HEAD = `${SIDE} .files-pane__head`;

// Sizes the main window through the driver and waits until the page has
// the width asked for (the window's minimum is the workspace's 980 × 640).
export async function resizeWindow(session, width, height) {
  await request(session.base, "POST", session.route("/window/rect"), { width, height });
  await waitFor(
    () => session.execute("return window.innerWidth === arguments[0] && window.innerHeight <= arguments[1];", [width, height]),
    { what: `the page at ${width} × ${height}`, timeoutMs: WAIT_MS },
  );
}

// Opens the open chat's files tab (Ctrl+P from the composer) and waits for
// its header in the side panel.
export async function openFilesBeside(session) {
  await session.click('.chat-view textarea[aria-label="Сообщение"]', { timeoutMs: WAIT_MS });
  await ctrl(session, "p");
  await waitFor(() => session.execute("return !!document.querySelector(arguments[0]);", [FILES_HEAD]), { what: "the files header", timeoutMs: WAIT_MS });
}

// The boxes (of the last element each selector names: the last user
// message's bubble) once they have kept their places for two frames (a
// resize or a panel opening settles over a few frames). A part that is not
// shown is null.
export function workAreaBoxes(session) {
  return session.execute(
    `const parts = {
       sidebar: ".workspace > aside.sidebar",
       thread: ".chat-view .chat-view__thread",
       bubble: ".chat-view .chat-message--user .chat-message__text",
       composer: ".chat-view .composer",
       field: '.chat-view textarea[aria-label="Сообщение"]',
       side: arguments[0],
       filesHead: arguments[1],
       topBarTabs: ".top-bar .top-bar__tabs",
       turns: ".chat-view .chat-turns",
       summary: ".chat-view .chat-summary",
     };
     const read = () => {
       const boxes = {};
       for (const [name, selector] of Object.entries(parts)) {
         const node = [...document.querySelectorAll(selector)].at(-1);
         const r = node?.getBoundingClientRect();
         boxes[name] = r && r.width > 0 && r.height > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width } : null;
       }
       const side = document.querySelector(arguments[0]);
       boxes.place = side?.dataset.place ?? null;
       boxes.view = { width: innerWidth, height: innerHeight };
       const field = document.querySelector(parts.field)?.getBoundingClientRect();
       const top = field && document.elementFromPoint(field.left + field.width / 2, field.top + field.height / 2);
       boxes.fieldOnTop = !!top && !!top.closest(parts.field);
       return boxes;
     };
     return new Promise((resolve) => {
       let last = "", still = 0;
       const step = () => {
         const boxes = read();
         const text = JSON.stringify(boxes);
         still = text === last ? still + 1 : 0;
         last = text;
         if (still < 2) return requestAnimationFrame(step);
         resolve(boxes);
       };
       requestAnimationFrame(step);
     });`,
    [SIDE, FILES_HEAD],
  );
}

const overlap = (a, b) => !!a && !!b && a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

function assertApart(boxes, pairs) {
  for (const [a, b] of pairs) assert.ok(!overlap(boxes[a], boxes[b]), `${a} and ${b} overlap: ${JSON.stringify(boxes)}`);
}

// The work area holds: the message column keeps its minimum and the
// bubbles their width, the composer is on screen and on top, and nothing
// overlaps but a drawer lying over the thread's messages (below the
// message tabs, above the composer). `place` is the side
// panel's expected place ("beside" or "drawer"), or null when it is closed.
export async function assertWorkArea(session, place) {
  const boxes = await workAreaBoxes(session);
  const seen = JSON.stringify(boxes);
  assert.equal(boxes.place, place, seen);
  assert.ok(boxes.thread && boxes.thread.width >= MESSAGE_COLUMN_MIN, `the message column: ${seen}`);
  // A long message's bubble takes most of the column, never a sliver.
  if (boxes.bubble) assert.ok(boxes.bubble.width >= 0.5 * (boxes.thread.width - 32), `the bubble: ${seen}`);
  const { composer, view } = boxes;
  assert.ok(composer && composer.top >= 0 && composer.bottom <= view.height && composer.right <= view.width, `the composer on screen: ${seen}`);
  assert.ok(boxes.fieldOnTop, `the composer's field uncovered: ${seen}`);
  assertApart(boxes, [
    ["sidebar", "thread"],
    ["sidebar", "composer"],
    ["sidebar", "side"],
    ["sidebar", "topBarTabs"],
    ["thread", "composer"],
    ["side", "composer"],
    ["topBarTabs", "filesHead"],
    ["turns", "filesHead"],
    ["turns", "side"],
    ["topBarTabs", "side"],
  ]);
  if (place === "beside") assertApart(boxes, [["thread", "side"]]);
  // The chat summary (a project chat offers its move) takes a modest share
  // beside the messages, or follows them.
  const { summary, bubble, thread } = boxes;
  if (summary && bubble) {
    assertApart(boxes, [["summary", "bubble"]]);
    assert.ok(summary.width <= 0.35 * thread.width || summary.top >= bubble.bottom, `the summary's share: ${seen}`);
  }
  if (place !== null) assert.ok(boxes.filesHead, `the files header shown: ${seen}`);
  return boxes;
}

// Closes the side panel (the drawer's own button, else the header's tab
// counter) and opens it again with the counter.
export async function closeAndReopenSide(session) {
  const drawer = await session.execute("return !!document.querySelector(arguments[0]);", [HIDE_DRAWER]);
  await session.click(drawer ? HIDE_DRAWER : TABS_COUNTER);
  await waitFor(() => session.execute("return !document.querySelector(arguments[0]);", [FILES_HEAD]), { what: "the side panel closed", timeoutMs: WAIT_MS });
  await session.click(TABS_COUNTER);
  await waitFor(() => session.execute("return !!document.querySelector(arguments[0]);", [FILES_HEAD]), { what: "the side panel open again", timeoutMs: WAIT_MS });
}
