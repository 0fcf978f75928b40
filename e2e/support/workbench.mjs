// Driving the chat screen's workbench in the real window, by its fixed
// texts and accessible names: the files tab, its tree rows, the preview
// beside the tree, a file tab's editor, and the side strip's tabs.
import { request, waitFor } from "../webdriver.mjs";

// A wide bound for conditions on a busy machine.
const WAIT_MS = 60000;

// A file row's title: its path and the double-click hint.
export const FILE_HINT = " — двойной клик откроет во вкладке";
export const fileRow = (relative) => `//*[@role="treeitem" and @title=${JSON.stringify(relative + FILE_HINT)}]`;
// A folder row, by its name.
export const folderRow = (name) => `//*[@role="treeitem" and @aria-expanded and normalize-space(.)=${JSON.stringify(name)}]`;
// The viewer beside the tree.
export const PREVIEW = ".files-pane__preview";
// A file tab's editor: the one editable code editor on the screen (the
// preview's is read-only).
export const EDITOR = '.cm-content[contenteditable="true"]:not([aria-readonly="true"])';
export const CONFLICT = "Файл изменился на диске, пока был открыт.";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const KEY = { End: "\uE010", Control: "\uE009", Shift: "\uE008" };

export async function keyActions(session, actions) {
  await request(session.base, "POST", session.route("/actions"), { actions: [{ type: "key", id: "keyboard", actions }] });
  await request(session.base, "DELETE", session.route("/actions"));
}

// Ctrl with `key` (one character or a name of KEY).
export const ctrl = (session, key) =>
  keyActions(session, [
    { type: "keyDown", value: KEY.Control },
    { type: "keyDown", value: KEY[key] ?? key },
    { type: "keyUp", value: KEY[key] ?? key },
    { type: "keyUp", value: KEY.Control },
  ]);

// Ctrl+Shift with `key` (one character or a name of KEY).
export const ctrlShift = (session, key) =>
  keyActions(session, [
    { type: "keyDown", value: KEY.Control },
    { type: "keyDown", value: KEY.Shift },
    { type: "keyDown", value: KEY[key] ?? key },
    { type: "keyUp", value: KEY[key] ?? key },
    { type: "keyUp", value: KEY.Shift },
    { type: "keyUp", value: KEY.Control },
  ]);

// Types `text` key by key into the focused element.
export const typeKeys = (session, text) => keyActions(session, [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]));

// The page's test for an element on screen: laid out and not in an inert
// part (the panels of chats not shown stay mounted, hidden and inert).
const ON_SCREEN = `const onScreen = (node) => node.getClientRects().length > 0 && !node.closest("[inert]");`;

// The first element on screen that `selector` (CSS, or XPath from "/")
// names, once there, scrolled into view; resolves with its reference.
export function onScreen(session, selector) {
  return waitFor(
    () =>
      session.execute(
        `${ON_SCREEN}
         const selector = arguments[0];
         let nodes;
         if (selector.startsWith("/")) {
           const found = document.evaluate(selector, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
           nodes = Array.from({ length: found.snapshotLength }, (_, i) => found.snapshotItem(i));
         } else nodes = [...document.querySelectorAll(selector)];
         const node = nodes.find(onScreen);
         if (!node) return null;
         node.scrollIntoView({ block: "center" });
         return node;`,
        [selector],
      ),
    { what: `${selector} on screen`, timeoutMs: WAIT_MS },
  );
}

// The page's answer whether element `arguments[0]` has kept its place for
// two frames and is what lies at its centre: a list still growing or
// moving above it would take a click meant for it to another row.
const SETTLED = `const el = arguments[0];
  return new Promise((resolve) => {
    let last = "", still = 0;
    const step = () => {
      const r = el.getBoundingClientRect();
      const box = [r.left, r.top, r.width, r.height].join();
      still = box === last ? still + 1 : 0;
      last = box;
      if (still < 2) return requestAnimationFrame(step);
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      resolve(!!top && el.contains(top));
    };
    requestAnimationFrame(step);
  });`;

// Clicks the element on screen that `selector` names, once it stays put.
export async function clickRow(session, selector) {
  const element = await waitFor(
    async () => {
      const found = await onScreen(session, selector);
      return (await session.execute(SETTLED, [found])) ? found : null;
    },
    { what: `${selector} in place`, timeoutMs: WAIT_MS },
  );
  await request(session.base, "POST", session.route(`/element/${element[ELEMENT]}/click`), {});
}

// Double-clicks the element on screen that `selector` names. WebKit counts
// two presses as a double click only when the second comes soon after the
// first: a tree row is first chosen by a single click, and the double
// click comes once the page has drawn that choice, so its first press
// changes nothing and the page is free for the second.
export async function doubleClick(session, selector) {
  await clickRow(session, selector);
  await session.execute("return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));");
  const element = await onScreen(session, selector);
  const press = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
  await request(session.base, "POST", session.route("/actions"), {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: element, x: 0, y: 0 }, ...press, ...press] }],
  });
  await request(session.base, "DELETE", session.route("/actions"));
}

// Moves the mouse pointer onto the middle of the element on screen that
// `selector` names (the page sees it hover there).
export async function hover(session, selector) {
  const element = await onScreen(session, selector);
  await request(session.base, "POST", session.route("/actions"), {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: element, x: 0, y: 0 }] }],
  });
  await request(session.base, "DELETE", session.route("/actions"));
}

// Opens the files tab of the open chat (Ctrl+P, from the composer) and
// waits for the root folder's rows.
export async function openFilesTab(session, chatId) {
  await session.click(`.chat-view[data-chat-id="${chatId}"] textarea[aria-label="Сообщение"]`, { timeoutMs: WAIT_MS });
  await ctrl(session, "p");
  await onScreen(session, '[role="tree"] [role="treeitem"]');
}

// Expands the folder `name` unless it is; waits for a row under it.
export async function expandFolder(session, name) {
  await clickRow(session, `${folderRow(name)}[@aria-expanded="false"]`);
  await onScreen(session, `[role="treeitem"][title^="${name}/"]`);
}

// Collapses the folder `name`.
export const collapseFolder = (session, name) => clickRow(session, `${folderRow(name)}[@aria-expanded="true"]`);

// The paths of the rows of the tree on screen, as their titles give them,
// top to bottom. The tree draws only the rows in its view, so it is
// scrolled through from the top, a view at a time, and put back after.
export const treePaths = (session) =>
  session.execute(
    `${ON_SCREEN}
     const tree = [...document.querySelectorAll("[role=tree]")].find(onScreen);
     if (!tree) return [];
     const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
     const hint = arguments[0];
     const found = new Map();
     const kept = tree.scrollTop;
     const collect = () => {
       for (const row of tree.querySelectorAll("[role=treeitem]")) {
         found.set(row.title.endsWith(hint) ? row.title.slice(0, -hint.length) : row.title, row.offsetTop);
       }
     };
     return (async () => {
       for (let top = 0; ; top += Math.max(1, tree.clientHeight)) {
         tree.scrollTop = top;
         await frame();
         collect();
         if (tree.scrollTop + tree.clientHeight >= tree.scrollHeight) break;
       }
       tree.scrollTop = kept;
       await frame();
       return [...found].sort((a, b) => a[1] - b[1]).map(([path]) => path);
     })();`,
    [FILE_HINT],
  );

// Waits until `check` (a function body run with the preview on screen as
// `preview`, its text with spaces collapsed as `text`, and `args`) answers
// truthy; resolves with the answer. A
// time-out shows what the preview held.
export async function inPreview(session, check, what, args = []) {
  const find = `${ON_SCREEN} const preview = [...document.querySelectorAll(arguments[0])].find(onScreen);
    const text = preview ? preview.textContent.replace(/\\s+/g, " ") : "";`;
  try {
    return await waitFor(() => session.execute(`${find} const args = arguments[1]; if (!preview) return null; ${check}`, [PREVIEW, args]), { what, timeoutMs: WAIT_MS });
  } catch (error) {
    const shown = await session.execute(`${find} return preview ? text.slice(0, 600) : "(no preview)";`, [PREVIEW]).catch(() => "");
    error.message += `; the preview showed: ${shown}`;
    throw error;
  }
}

// The text of the file tab's editor on screen, line by line.
export const editorText = (session) =>
  session.execute(
    `${ON_SCREEN}
     const editor = [...document.querySelectorAll(arguments[0])].find(onScreen);
     return editor ? [...editor.querySelectorAll(".cm-line")].map((line) => line.textContent).join("\\n") : null;`,
    [EDITOR],
  );

// Puts the caret at the end of the file tab's editor and types `text`.
export async function typeAtEnd(session, text) {
  await clickRow(session, EDITOR);
  await ctrl(session, "End");
  await typeKeys(session, text);
}

// The titles of the side strip's tabs on screen, from their close
// buttons ("Закрыть " and the title); hidden chats' strips are left out.
export const visibleTabTitles = (session) =>
  session.execute(
    `return [...document.querySelectorAll('button[title="Закрыть вкладку"][aria-label^="Закрыть "]')]
       .filter((b) => b.getClientRects().length > 0 && !b.closest("[inert]"))
       .map((b) => b.getAttribute("aria-label").slice("Закрыть ".length));`,
  );

// Whether `text` is on screen.
export const showsText = (session, text) => session.execute("return document.body.textContent.replace(/\\s+/g, ' ').includes(arguments[0]);", [text]);
