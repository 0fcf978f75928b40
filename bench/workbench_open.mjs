// Opening materials in the workbench of the real window (WebKitWebDriver,
// the product on the fixture project of e2e/support/workbench-project.mjs),
// each against a reference doing the least the same result needs, rounds
// alternated in one run:
//
// - PDF: the 500-page PDF, from the double click on its tree row to page 1
//   painted in its file tab (the canvas holds the page's text), against
//   `pdftoppm -f 1 -l 1 -r 96 -png` of the same file. Target p50 ≤ 2 ×.
// - Text: the 900 KiB TypeScript file, from the double click to the tab's
//   editor painted with highlighting, against `project_read_file` of the
//   same file through the same channel (`__zendrikShell.invoke`). Target
//   p50 ≤ 3 ×.
// - Tree: the 2,000-entry folder, from the click on its collapsed, not yet
//   listed row (a refresh forgot the listing) to its rows painted (all of
//   them, or, for a tree that draws only the rows in view, its rows filling
//   the view, each counted among the 2,000 by aria-setsize), against
//   `project_list_dir` of the folder alone. Target p50 ≤ 1.5 ×.
//
// The page times its own side (performance.now, from the event to the
// frame after the result is on screen); the double click is dispatched on
// the row inside the page after a small file was chosen for the preview,
// so the preview does not load the measured file alongside. The tab is
// closed between rounds.
//
//   tests/support/with-display.sh -- node bench/workbench_open.mjs [program] [--runs N]
//
// program: build/bench/src/zendrik-desktop unless given (any build with
// the --automation switch).
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { seedState } from "../e2e/account.mjs";
import { FACTS, FILES, makeWorkbenchProject } from "../e2e/support/workbench-project.mjs";
import { clickRow, expandFolder, fileRow, openFilesTab, PREVIEW } from "../e2e/support/workbench.mjs";
import { makeHome, startSession, waitFor } from "../e2e/webdriver.mjs";
import { startWindowManager } from "../e2e/x11.mjs";
import { latency, measuring, target } from "./support/figures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const runs = Number(option("--runs")) || 15;
const positional = process.argv.slice(2).filter((a, i, all) => !a.startsWith("--") && all[i - 1] !== "--runs");
const program = path.resolve(positional[0] ?? path.join(here, "../build/bench/src/zendrik-desktop"));
const WAIT_MS = 120000;
const USER = { id: "bench-1", email: "bench@example.test" };
const PROJECT_ID = "project-bench-workbench";

if (!existsSync(program)) {
  console.error(`no program at ${program}`);
  process.exit(2);
}
if (spawnSync("pdftoppm", ["-v"]).error) {
  console.error("pdftoppm is missing (Debian poppler-utils)");
  process.exit(2);
}
measuring(program);

// The page's side of every row, installed once as window.__workbenchBench.
const PAGE_SIDE = `
  const [preview, project, files, manyEntries] = arguments;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // Resolves with the time check() first held, looked at on every DOM
  // change and every frame; then waits for the frame that paints it.
  const until = (check) => new Promise((resolve, reject) => {
    let done = false;
    const look = () => {
      if (done) return;
      let ok = false;
      try { ok = check(); } catch (e) { done = true; observer.disconnect(); reject(e); return; }
      if (ok) { done = true; observer.disconnect(); frame().then(() => resolve(performance.now())); }
    };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    const tick = () => { look(); if (!done) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    setTimeout(() => { if (!done) { done = true; observer.disconnect(); reject(new Error("timed out: " + check)); } }, 100000);
  });
  const visible = (node) => node.getClientRects().length > 0 && !node.closest("[inert]");
  const outsidePreview = (selector) => [...document.querySelectorAll(selector)].filter((n) => visible(n) && !n.closest(preview));
  const row = (title) => [...document.querySelectorAll("[role=treeitem]")].find((r) => r.title === title);
  const fileTitle = (relative) => relative + " — двойной клик откроет во вкладке";
  const painted = (canvas) => {
    if (canvas.width === 0 || canvas.height === 0) return false;
    const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, Math.ceil(canvas.height / 4)).data;
    let ink = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 3] > 0 && pixels[i] < 200) ink += 1;
    return ink > 20;
  };
  const highlighted = (editor) => {
    const line = editor.querySelector(".cm-line");
    if (!line || !line.textContent) return false;
    const plain = getComputedStyle(line).color;
    return [...editor.querySelectorAll(".cm-line span")].some((s) => getComputedStyle(s).color !== plain);
  };
  const shell = window.__zendrikShell;
  // Chooses a small file for the preview, so it loads nothing large.
  const quietPreview = async () => {
    row(fileTitle(files.text)).click();
    await until(() => document.querySelector(preview)?.textContent.includes("Купить хлеб"));
  };
  const closeTab = async (name) => {
    const close = [...document.querySelectorAll('button[aria-label="Закрыть ' + name + '"]')].find(visible);
    if (!close) throw new Error("no open tab " + name);
    close.click();
    await until(() => !document.querySelector('button[aria-label="Закрыть ' + name + '"]') && row(fileTitle(files.text)) && visible(row(fileTitle(files.text))));
  };
  const openByDoubleClick = async (relative, shown) => {
    await quietPreview();
    await frame();
    const target = row(fileTitle(relative));
    const t0 = performance.now();
    target.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, view: window, detail: 2 }));
    const t1 = await until(shown);
    await closeTab(relative.split("/").pop());
    return t1 - t0;
  };
  window.__workbenchBench = {
    pdf: () => openByDoubleClick(files.pdf, () => outsidePreview("canvas").some(painted)),
    text: () => openByDoubleClick(files.code, () => outsidePreview(".cm-editor").some((e) => e.textContent.includes("export function scale00000") && highlighted(e))),
    readFile: async () => {
      const t0 = performance.now();
      const answer = await shell.invoke("project_read_file", { path: project, relative: files.code });
      const t1 = performance.now();
      if (typeof answer?.content !== "string" || answer.truncated) throw new Error("project_read_file answered " + JSON.stringify(answer).slice(0, 200));
      return t1 - t0;
    },
    tree: async () => {
      const many = row("many") ?? [...document.querySelectorAll("[role=treeitem][aria-expanded]")].find((r) => r.textContent.trim() === "many");
      if (many.getAttribute("aria-expanded") === "true") many.click();
      await until(() => !document.querySelector('[role=treeitem][title^="many/"]'));
      // A refresh forgets every listing and lists the expanded folders again.
      [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Обновить" && visible(b)).click();
      await until(() => row(fileTitle(files.pdf)) && row(fileTitle(files.code)));
      await frame();
      const folder = [...document.querySelectorAll("[role=treeitem][aria-expanded]")].find((r) => r.textContent.trim() === "many");
      const t0 = performance.now();
      folder.click();
      const t1 = await until(() => {
        const rows = [...document.querySelectorAll('[role=treeitem][title^="many/"]')];
        if (rows.length === manyEntries) return true;
        // A tree that draws only the rows in view: they fill the view, and
        // each says it is one of all the folder's entries.
        const view = folder.closest("[role=tree]").getBoundingClientRect();
        return rows.length > 0 && rows.every((r) => r.getAttribute("aria-setsize") === String(manyEntries)) && rows.at(-1).getBoundingClientRect().bottom >= view.bottom;
      });
      folder.click();
      return t1 - t0;
    },
    listDir: async () => {
      const t0 = performance.now();
      const answer = await shell.invoke("project_list_dir", { path: project, relative: "many" });
      const t1 = performance.now();
      if (!Array.isArray(answer) || answer.length !== manyEntries) throw new Error("project_list_dir answered " + JSON.stringify(answer).slice(0, 200));
      return t1 - t0;
    },
  };
  return true;`;

const home = makeHome("zendrik-bench-workbench-");
const project = path.join(realpathSync(home.root), "showcase");
mkdirSync(project);
await makeWorkbenchProject(project);
const pngDir = mkdtempSync(path.join(os.tmpdir(), "workbench-bench-pdftoppm-"));
const stopWm = await startWindowManager();
const app = await startSession({ binary: program, env: { ...home.env, NO_AT_BRIDGE: "1", SHELL: "/bin/sh" }, log: (t) => process.env.ZENDRIK_E2E_VERBOSE && console.log(t) });
let failed = false;
try {
  const { session } = app;
  await seedState(session, { step: "workspace", user: USER });
  await session.execute(
    `localStorage.setItem("zendrik_desktop_projects_v1:" + arguments[0], JSON.stringify(arguments[1]));
     setTimeout(() => location.reload(), 0);
     return true;`,
    [USER.id, [{ id: PROJECT_ID, name: "Витрина", createdAt: Date.now(), path: project, pinned: false }]],
  );
  await waitFor(() => session.execute("return document.readyState === 'complete' && !!document.querySelector('.workspace .chat-folder');"), { what: "the workspace", timeoutMs: WAIT_MS });
  await session.click(`.chat-folder[data-project-id="${PROJECT_ID}"] button[aria-label="Новый чат в проекте"]`, { timeoutMs: WAIT_MS });
  const chatId = await waitFor(() => session.execute("return document.querySelector('.chat-view')?.dataset.chatId ?? null;"), { what: "the chat", timeoutMs: WAIT_MS });
  await openFilesTab(session, chatId);
  for (const folder of ["docs", "notes", "src"]) await expandFolder(session, folder);
  await clickRow(session, fileRow(FILES.text));
  await session.execute(PAGE_SIDE, [PREVIEW, project, FILES, FACTS.manyEntries]);

  const pdftoppm = () => {
    const t0 = performance.now();
    const done = spawnSync("pdftoppm", ["-f", "1", "-l", "1", "-r", "96", "-png", path.join(project, FILES.pdf), path.join(pngDir, "page")]);
    const t1 = performance.now();
    if (done.status !== 0) throw new Error(`pdftoppm: ${done.stderr}`);
    return t1 - t0;
  };
  const inPage = (name) => session.execute(`return window.__workbenchBench.${name}();`, [], WAIT_MS);
  const rows = [
    { name: "PDF, 500 pages: double click → page 1 painted", row: "(a) 500-page PDF opened, p50 ratio to pdftoppm", product: () => inPage("pdf"), reference: pdftoppm, referenceName: "pdftoppm -f 1 -l 1 -r 96 -png", target: 2 },
    { name: "TypeScript, 900 KiB: double click → editor painted with highlighting", row: "(b) 900 KiB TypeScript opened, p50 ratio to read_file", product: () => inPage("text"), reference: () => inPage("readFile"), referenceName: "project_read_file through the same channel", target: 3 },
    { name: "folder of 2,000 entries: click → rows painted", row: "(c) 2,000-entry folder listed, p50 ratio to list_dir", product: () => inPage("tree"), reference: () => inPage("listDir"), referenceName: "project_list_dir alone", target: 1.5 },
  ];
  console.log(`workbench_open: ${runs} rounds per row after 2 not counted, product and reference alternated; ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(2)}`);
  for (const row of rows) {
    const product = [];
    const reference = [];
    for (let i = 0; i < runs + 2; i++) {
      const p = await row.product();
      const r = await row.reference();
      if (i >= 2) {
        product.push(p);
        reference.push(r);
      }
    }
    const ours = latency(product);
    const ref = latency(reference);
    const ratio = ours.p50 / ref.p50;
    console.log(`${row.name}:`);
    console.log(`  product    p50 ${ours.p50.toFixed(1)} ms  p99 ${ours.p99.toFixed(1)} ms`);
    console.log(`  reference  p50 ${ref.p50.toFixed(1)} ms  p99 ${ref.p99.toFixed(1)} ms  (${row.referenceName})`);
    target(row.row, `${ratio.toFixed(2)} x`, `<= ${row.target} x`, ratio <= row.target, { ours, reference: ref });
  }
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await app.stop();
  await stopWm();
  rmSync(pngDir, { recursive: true, force: true });
  home.remove();
}
process.exit(failed ? 1 : 0);
