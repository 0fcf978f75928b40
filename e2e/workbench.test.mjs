// The workbench in the real window on the fixture project
// (support/workbench-project.mjs), through the real native project
// commands: the files tree lists the project (without `.DS_Store`, with
// every entry of a 2,000-entry folder); the preview beside the tree shows
// every kind in its view (a PDF's page count and a painted page, a Word
// document's text without its picture or its `javascript:` address, a
// formula's stored value, slide 1 of 3 in the sandboxed frame, the
// 17 MiB presentation refused before any frame, a rendered Markdown table
// and task list, the PNG's size, highlighted TypeScript, the ZIP's
// download-only note); a text file edited in its tab and saved with Ctrl+S
// holds the edit on disk, and after another program rewrites it and puts
// its modified time back (`touch -r`), Ctrl+S shows the conflict notice
// and writes nothing; a chat's tabs come back after a restart and another
// chat has its own.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, realpathSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { seedState } from "./account.mjs";
import { FACTS, FILES, makeWorkbenchProject } from "./support/workbench-project.mjs";
import {
  clickRow,
  collapseFolder,
  CONFLICT,
  ctrl,
  doubleClick,
  editorText,
  expandFolder,
  fileRow,
  inPreview,
  openFilesTab,
  showsText,
  treePaths,
  typeAtEnd,
  visibleTabTitles,
} from "./support/workbench.mjs";
import { makeHome, Session, startSession, waitFor } from "./webdriver.mjs";
import { startWindowManager } from "./x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const WAIT_MS = 60000;
const USER = { id: "wb-1", email: "wb@example.test" };
const PROJECT_ID = "project-e2e-workbench";
const currentChat = (session) => session.execute("return document.querySelector('.chat-view')?.dataset.chatId ?? null;");

// The program on `home`, signed in, with the fixture project in the side
// panel.
async function startProgram(home, project, { seed }) {
  const s = await startSession({ binary, env: { ...home.env, SHELL: "/bin/sh" }, log });
  if (seed) {
    await seedState(s.session, { step: "workspace", user: USER });
    await s.session.execute(
      `localStorage.setItem("zendrik_desktop_projects_v1:" + arguments[0], JSON.stringify(arguments[1]));
       setTimeout(() => location.reload(), 0);
       return true;`,
      [USER.id, [{ id: PROJECT_ID, name: "Витрина", createdAt: Date.now(), path: project, pinned: false }]],
    );
  }
  await waitFor(() => s.session.execute("return document.readyState === 'complete' && !!document.querySelector('.workspace .chat-folder');"), {
    what: "the workspace with the project", timeoutMs: WAIT_MS,
  });
  return s;
}

// "Новый чат в проекте"; resolves with the new chat's id once its
// composer shows.
async function newProjectChat(session) {
  const before = await currentChat(session);
  await session.click(`.chat-folder[data-project-id="${PROJECT_ID}"] button[aria-label="Новый чат в проекте"]`, { timeoutMs: WAIT_MS });
  const chatId = await waitFor(async () => {
    const now = await currentChat(session);
    return now !== null && now !== before ? now : null;
  }, { what: "the new chat open", timeoutMs: WAIT_MS });
  await session.find(`.chat-view[data-chat-id="${chatId}"] textarea[aria-label="Сообщение"]`, { timeoutMs: WAIT_MS });
  return chatId;
}

async function openChat(session, chatId) {
  if ((await currentChat(session)) !== chatId) await session.click(`.chat-row[data-chat-id="${chatId}"] .chat-row__title`, { timeoutMs: WAIT_MS });
  await session.find(`.chat-view[data-chat-id="${chatId}"] textarea[aria-label="Сообщение"]`, { timeoutMs: WAIT_MS });
}

// The previews, one per kind: the file to select and the check that its
// view shows (a function body over `preview`).
const PREVIEWS = [
  [
    "a 500-page PDF: its page count and a painted first page",
    FILES.pdf,
    `if (!text.includes("500 стр.")) return null;
     const canvas = preview.querySelector("canvas");
     if (!canvas || canvas.width === 0 || canvas.height === 0) return null;
     const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
     // The page's white with its two lines of text drawn on it.
     let white = 0, ink = 0;
     for (let i = 0; i < pixels.length; i += 4) {
       if (pixels[i + 3] === 0) continue;
       if (pixels[i] > 250 && pixels[i + 1] > 250 && pixels[i + 2] > 250) white += 1;
       else if (pixels[i] < 200) ink += 1;
     }
     return white > pixels.length / 8 && ink > 20;`,
  ],
  [
    "a Word document: its text, without the picture or the javascript: address",
    FILES.word,
    `if (!args[0].every((t) => text.includes(t))) return null;
     return { images: preview.querySelectorAll("img, picture, svg image").length,
              script: preview.innerHTML.includes("javascript:"), link: text.includes(args[1]) };`,
  ],
  [
    "a workbook: the formula's stored value",
    FILES.workbook,
    `return [...preview.querySelectorAll("*")].some((node) => node.childElementCount === 0 && node.textContent.trim() === String(args[0].stored));`,
  ],
  [
    "a presentation: slide 1 of 3 in the sandboxed frame",
    FILES.deck,
    `const frame = preview.querySelector("iframe");
     const select = preview.querySelector('select[aria-label="Номер слайда"]');
     if (!frame || !select || select.selectedOptions.length === 0) return null;
     const shown = select.selectedOptions[0].textContent.replace(/\\s+/g, " ").trim();
     return shown === "Слайд 1 из 3" && { sandbox: frame.getAttribute("sandbox"), title: frame.title };`,
  ],
  [
    "a 17 MiB presentation: the size message and no frame",
    FILES.bigDeck,
    `return text.includes("Для просмотра нужен оригинал PPTX размером до 16 MB.") && { frames: preview.querySelectorAll("iframe").length };`,
  ],
  [
    "Markdown: a rendered table and task list",
    FILES.markdown,
    `const cells = [...preview.querySelectorAll("table th, table td")].map((c) => c.textContent.trim());
     if (!args[0].every((c) => cells.includes(c))) return null;
     const boxes = [...preview.querySelectorAll('input[type="checkbox"]')];
     return { boxes: boxes.length, checked: boxes.filter((b) => b.checked).length };`,
  ],
  [
    "a PNG: its size",
    FILES.png,
    `const img = preview.querySelector("img");
     return text.includes(args[0].width + " × " + args[0].height) && img && img.naturalWidth;`,
  ],
  [
    "TypeScript: highlighted code",
    FILES.code,
    `const line = preview.querySelector(".cm-editor .cm-line");
     if (!line || !text.includes("export function scale00000")) return null;
     const plain = getComputedStyle(line).color;
     return [...preview.querySelectorAll(".cm-line span")].some((span) => getComputedStyle(span).color !== plain);`,
  ],
  [
    "a ZIP: the download-only note",
    FILES.zip,
    `return text.includes("Для этого формата просмотра пока нет.") && text.includes("Оригинал можно скачать кнопкой вверху.");`,
  ],
];

// What each preview check gets as `args`.
const CHECK_ARGUMENTS = {
  [FILES.word]: [FACTS.wordText, FACTS.linkText],
  [FILES.workbook]: [FACTS.formula],
  [FILES.markdown]: [FACTS.markdownCells],
  [FILES.png]: [FACTS.png],
};

test("the workbench on a project of every kind: tree, previews, saving, conflicts and tabs per chat", async (t) => {
  const home = makeHome();
  const project = path.join(realpathSync(home.root), "showcase");
  mkdirSync(project);
  const files = await makeWorkbenchProject(project);
  const stopWm = await startWindowManager();
  let app = await startProgram(home, project, { seed: true });
  try {
    let session = app.session;
    const chatA = await newProjectChat(session);
    await openFilesTab(session, chatA);

    await t.test("the files tree lists the project without .DS_Store, and a folder's 2,000 entries", async () => {
      const top = await waitFor(async () => {
        const paths = await treePaths(session);
        return paths.includes(FILES.zip) ? paths : null;
      }, { what: "the root's rows", timeoutMs: WAIT_MS });
      for (const name of ["docs", "images", "many", "notes", "slides", "src", "tables", FILES.zip]) assert.ok(top.includes(name), `${name} in ${top}`);
      assert.ok(!top.includes(FILES.hidden), top.join(", "));
      await expandFolder(session, "many");
      const many = await waitFor(async () => {
        const inMany = (await treePaths(session)).filter((p) => p.startsWith("many/"));
        return inMany.length === FACTS.manyEntries ? inMany : null;
      }, { what: "2,000 rows under many", timeoutMs: WAIT_MS });
      assert.equal(many[0], "many/entry-0000.txt");
      await collapseFolder(session, "many");
      for (const folder of ["docs", "images", "notes", "slides", "src", "tables"]) await expandFolder(session, folder);
    });

    for (const [name, file, check] of PREVIEWS) {
      await t.test(`the preview of ${name}`, async () => {
        await clickRow(session, fileRow(file));
        const shown = await inPreview(session, check, name, CHECK_ARGUMENTS[file] ?? []);
        if (file === FILES.word) assert.deepEqual(shown, { images: 0, script: false, link: true });
        if (file === FILES.deck) assert.deepEqual(shown, { sandbox: "allow-scripts", title: `Презентация: ${path.basename(file)}` });
        if (file === FILES.bigDeck) assert.deepEqual(shown, { frames: 0 });
        if (file === FILES.markdown) assert.deepEqual(shown, { boxes: 2, checked: 1 });
        if (file === FILES.png) assert.equal(shown, FACTS.png.width);
      });
    }

    await t.test("a text file edited in its tab and saved with Ctrl+S holds the edit on disk", async () => {
      await doubleClick(session, fileRow(FILES.text));
      await waitFor(async () => (await editorText(session)) === FACTS.text, { what: "the file in its tab's editor", timeoutMs: WAIT_MS }).catch(async (e) => {
        e.message += `; the editor held ${JSON.stringify(await editorText(session))}`;
        throw e;
      });
      assert.ok((await visibleTabTitles(session)).some((title) => title.startsWith("todo.txt")), JSON.stringify(await visibleTabTitles(session)));
      await typeAtEnd(session, "Kefir");
      await waitFor(async () => (await visibleTabTitles(session)).includes("todo.txt •"), { what: "the tab marked unsaved", timeoutMs: WAIT_MS });
      await ctrl(session, "s");
      await waitFor(() => readFileSync(files.text, "utf8") === `${FACTS.text}Kefir`, { what: "the edit on disk", timeoutMs: WAIT_MS }).catch((e) => {
        e.message += `; the disk holds ${JSON.stringify(readFileSync(files.text, "utf8"))}`;
        throw e;
      });
      await waitFor(async () => (await visibleTabTitles(session)).includes("todo.txt"), { what: "the tab no longer marked unsaved", timeoutMs: WAIT_MS });
    });

    await t.test("a change made on disk that kept the file's time stops Ctrl+S with the conflict notice", async () => {
      const reference = path.join(home.root, "todo.reference");
      writeFileSync(reference, "");
      execFileSync("touch", ["-r", files.text, reference]);
      const before = statSync(files.text, { bigint: true }).mtimeNs;
      writeFileSync(files.text, "Rewritten by another program\n");
      execFileSync("touch", ["-r", reference, files.text]);
      assert.equal(statSync(files.text, { bigint: true }).mtimeNs, before);
      await typeAtEnd(session, " again");
      await ctrl(session, "s");
      await waitFor(() => showsText(session, CONFLICT), { what: "the conflict notice", timeoutMs: WAIT_MS });
      assert.equal(readFileSync(files.text, "utf8"), "Rewritten by another program\n");
      // "Взять с диска" drops the draft for the file's new text.
      await session.click(Session.button("Взять с диска"), { timeoutMs: WAIT_MS });
      await waitFor(async () => (await editorText(session)) === "Rewritten by another program\n", { what: "the disk's text in the editor", timeoutMs: WAIT_MS });
      // The tab's unsaved mark goes with the draft, a moment after the
      // editor shows the disk's text on a busy machine.
      await waitFor(async () => (await visibleTabTitles(session)).includes("todo.txt"), { what: "the tab no longer marked unsaved", timeoutMs: WAIT_MS });
    });

    await t.test("a chat's tabs come back after a restart, and another chat has its own", async () => {
      const tabsA = await visibleTabTitles(session);
      assert.ok(tabsA.includes("todo.txt"), JSON.stringify(tabsA));
      await app.stop();
      app = await startProgram(home, project, { seed: false });
      session = app.session;
      await openChat(session, chatA);
      await waitFor(async () => JSON.stringify(await visibleTabTitles(session)) === JSON.stringify(tabsA), { what: `the tabs ${JSON.stringify(tabsA)} back`, timeoutMs: WAIT_MS }).catch(async (e) => {
        e.message += `; shown: ${JSON.stringify(await visibleTabTitles(session))}`;
        throw e;
      });

      const chatB = await newProjectChat(session);
      assert.deepEqual(await visibleTabTitles(session), []);
      await openFilesTab(session, chatB);
      await doubleClick(session, fileRow(FILES.zip));
      const tabsB = await waitFor(async () => {
        const titles = await visibleTabTitles(session);
        return titles.includes("archive.zip") ? titles : null;
      }, { what: "chat B's file tab", timeoutMs: WAIT_MS }).catch(async (e) => {
        e.message += `; shown: ${JSON.stringify(await visibleTabTitles(session))}, tree: ${JSON.stringify((await treePaths(session)).slice(0, 12))}`;
        throw e;
      });
      assert.ok(!tabsB.includes("todo.txt"), JSON.stringify(tabsB));

      await openChat(session, chatA);
      await waitFor(async () => JSON.stringify(await visibleTabTitles(session)) === JSON.stringify(tabsA), { what: "chat A's own tabs", timeoutMs: WAIT_MS });
      await openChat(session, chatB);
      await waitFor(async () => JSON.stringify(await visibleTabTitles(session)) === JSON.stringify(tabsB), { what: "chat B's own tabs", timeoutMs: WAIT_MS });
    });
  } finally {
    await app.stop();
    await stopWm();
    home.remove();
  }
});
