// The window's element helpers the steps share, beside those of the chat
// tests (support/chat.mjs).
import { request, waitFor } from "../webdriver.mjs";
import { WAIT_MS } from "./road.mjs";

export { waitFor, WAIT_MS };
export {
  actionLabel,
  clickAction,
  FIELD,
  messageTexts,
  typeAndEnter,
  waitForIdle,
  waitForReply,
} from "../support/chat.mjs";
export { Session } from "../webdriver.mjs";

// Waits for `selector`; a time-out names what the page showed instead.
export async function shows(session, selector, what = selector) {
  try {
    await waitFor(() => session.execute(`return !!document.querySelector(${JSON.stringify(selector)})`), { timeoutMs: WAIT_MS, what });
  } catch (e) {
    const shown = await session.execute("return document.querySelector('#root')?.innerHTML.slice(0, 2000)").catch(() => "");
    throw new Error(`${e.message}; the page showed: ${shown}`);
  }
}

// The text of the first element `selector` names that holds `text`, once
// there.
export const shownText = (session, selector, text) =>
  waitFor(
    () =>
      session.execute(
        `const [selector, text] = arguments;
         return [...document.querySelectorAll(selector)].map((node) => node.textContent).find((t) => t.includes(text)) ?? null;`,
        [selector, text],
      ),
    { what: `"${text}" in ${selector}`, timeoutMs: WAIT_MS },
  );

export const storedSettings = (session) => session.execute(`return JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") || "{}")`);

// An XPath selector for a button inside the element of class `within` by
// its exact text.
export const buttonIn = (within, text) =>
  `//*[contains(concat(" ", normalize-space(@class), " "), " ${within} ")]//button[normalize-space(.)=${JSON.stringify(text)}]`;

// The labels of the last reply's activity rows, group headers and file
// changes heading.
export const activityLabels = (session) =>
  session.execute(
    `const replies = document.querySelectorAll(".chat-view .chat-message--assistant");
     const last = replies[replies.length - 1];
     if (!last) return [];
     return [...last.querySelectorAll(".activity-row__label, .activity-group__header, .file-changes__heading")].map((node) => node.textContent.trim());`,
  );

// Chooses the composer's access mode ("Вручную", …).
export async function chooseAccessMode(session, mode) {
  await session.click('button[aria-label="Режим доступа"]');
  await session.click(`//ul[@aria-label="Режим доступа"]/li[@role="menuitemradio" and starts-with(normalize-space(.), ${JSON.stringify(mode)})]`);
  await waitFor(async () => (await session.execute(`return document.querySelector('button[aria-label="Режим доступа"]').textContent;`)) === mode, {
    what: `the ${mode} mode chosen`,
  });
}

// The approval dialog shown: its kind, text, diff and buttons.
export const approvalDialog = (session, kind) =>
  waitFor(
    () =>
      session.execute(
        `const d = document.querySelector(".approval-dialog");
         return d && d.dataset.kind === arguments[0] && { kind: d.dataset.kind, text: d.textContent,
           diff: d.querySelector(".approval-dialog__diff")?.textContent ?? null,
           buttons: [...d.querySelectorAll(".approval-dialog__buttons button")].map((b) => b.textContent) };`,
        [kind],
      ),
    { what: `the ${kind} dialog`, timeoutMs: WAIT_MS },
  );

// Opens a new chat in the road's project ("Новый чат в проекте") and waits
// for its composer; resolves with the chat's id.
export async function openProjectChat(road) {
  const { session } = road;
  const current = () => session.execute("return document.querySelector('.chat-view')?.dataset.chatId ?? null;");
  const before = await current();
  await session.click(`.chat-folder[data-project-id="${road.projectId}"] button[aria-label="Новый чат в проекте"]`);
  const chatId = await waitFor(async () => {
    const now = await current();
    return now !== null && now !== before ? now : null;
  }, { what: "the new chat open", timeoutMs: WAIT_MS });
  await session.find(`.chat-view[data-chat-id="${chatId}"] textarea[aria-label="Сообщение"]`, { timeoutMs: WAIT_MS });
  return chatId;
}

// Replaces the text of the input `selector` names, as a user does: a click
// into it, End, Backspace over what it held, the new text, Enter.
export async function retype(session, selector, text) {
  await session.click(selector);
  const held = await session.execute("return document.querySelector(arguments[0]).value.length;", [selector]);
  const presses = ["\uE010", ...Array(held).fill("\uE003")].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await request(session.base, "POST", session.route("/actions"), { actions: [{ type: "key", id: "keyboard", actions: presses }] });
  await request(session.base, "DELETE", session.route("/actions"));
  await session.type(selector, text);
  await session.key("Enter");
}

// Leaves the settings (which hide the side panel) by the top bar's back
// arrow, and unfolds the side panel when it is folded.
export async function leaveSettings(session) {
  const view = () => session.execute("return document.querySelector('.workspace__view')?.dataset.view ?? null;");
  if ((await view()) === "settings") {
    await session.click(".top-bar__arrows button:first-child");
    await waitFor(async () => (await view()) !== "settings", { what: "the settings left", timeoutMs: WAIT_MS });
  }
  if (await session.execute("return !!document.querySelector('.workspace[data-sidebar=collapsed]');")) await session.click(".top-bar__sidebar");
  await waitFor(() => session.execute("return !!document.querySelector('.workspace[data-sidebar=open]');"), { what: "the side panel", timeoutMs: WAIT_MS });
}
