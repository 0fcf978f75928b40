// The workbench's files tab and file tab in the built page, on a temporary
// project whose file commands are answered by the program's own (through
// zendrik-invoke): the tree's texts and hidden names, folders listed only
// when opened, refresh re-listing what is open, the preview on a click and
// a file tab on a double click.
import { rm } from "node:fs/promises";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE, type FakePage } from "./harness";
import { projectShell, type ProjectShell } from "./project-shell";
import { asked, loadPanes, mountPane, unmountPane } from "./workbench-panes";

const harness = new BrowserHarness();
let project: ProjectShell;

const MANY = 2000;

beforeAll(async () => {
  const many: Record<string, string> = {};
  for (let i = 0; i < MANY; i += 1) many[`many/f${String(i).padStart(4, "0")}.txt`] = "";
  project = await projectShell({
    "README.md": "# Проект\n",
    "src/main.ts": "export const x = 1;\n",
    "src/lib/util.py": "x = 1\n",
    "src/.DS_Store": "",
    ".DS_Store": "",
    "Thumbs.db": "",
    "desktop.ini": "",
    ".localized": "",
    ".env": "A=1\n",
    "docs/guide.txt": "guide\n",
    ...many,
  });
  await project.write({ "empty/.DS_Store": "" });
  await harness.start();
});
afterAll(async () => {
  await harness.stop();
  await project?.remove();
});

const inEnglish = (page: Page) =>
  page.addInitScript(() => {
    if (sessionStorage.getItem("language.seeded") !== null) return;
    sessionStorage.setItem("language.seeded", "1");
    localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: "en" } }));
  });

async function openPage(options: { fake?: boolean; beforeLoad?: (page: Page) => Promise<unknown> } = {}): Promise<FakePage> {
  const p = await harness.open("", { ...WORKSPACE, ...options, handlers: project.handlers });
  if (options.fake !== false) await p.page.locator(".sidebar").waitFor();
  await loadPanes(p);
  return p;
}

const mount = (p: FakePage, kind: string, params: Record<string, unknown>, projectPath: string | null) => mountPane(p, kind, params, projectPath);
const listed = () => project.calls.filter((c) => c.cmd === "project_list_dir").map((c) => c.args.relative);
const row = (p: FakePage, name: string) => p.page.locator(".files-pane__row", { has: p.page.locator(".files-pane__name", { hasText: new RegExp(`^${name.replace(/\./g, "\\.")}$`) }) });

describe("files tab", () => {
  test("the tree lists the root at once, hides desktop clutter and lists each folder only when opened", async () => {
    const p = await openPage();
    project.calls.length = 0;
    await mount(p, "files", {}, project.folder);
    const tree = p.page.locator(".files-pane");
    await tree.locator(".files-pane__root", { hasText: "project" }).waitFor();
    await tree.getByRole("button", { name: "Обновить" }).waitFor();
    await row(p, "README.md").waitFor();
    const names = await tree.locator(".files-pane__name").allInnerTexts();
    expect(names).toEqual(expect.arrayContaining(["src", "docs", "empty", "many", "README.md", ".env"]));
    for (const hidden of [".DS_Store", "Thumbs.db", "desktop.ini", ".localized"]) expect(names).not.toContain(hidden);
    expect(listed()).toEqual([""]);
    await tree.getByText("Выберите файл, чтобы посмотреть его. Двойной клик — открыть в редакторе.").waitFor();

    // Icons by extension; folders are not files.
    expect(await row(p, "README.md").getAttribute("data-icon")).toBe("document");
    expect(await row(p, ".env").getAttribute("data-icon")).toBe("document");
    expect(await row(p, "src").getAttribute("data-icon")).toBe("folder");
    expect(await row(p, "README.md").getAttribute("title")).toBe("README.md — двойной клик откроет во вкладке");

    await row(p, "src").click();
    await row(p, "main.ts").waitFor();
    expect(await row(p, "main.ts").getAttribute("data-icon")).toBe("code");
    expect(await row(p, "src").getAttribute("aria-expanded")).toBe("true");
    await row(p, "empty").click();
    await tree.getByText("Пусто", { exact: true }).waitFor();
    expect(listed()).toEqual(["", "src", "empty"]);

    // Closing and opening a folder again reuses its listing.
    await row(p, "src").click();
    await row(p, "main.ts").waitFor({ state: "detached" });
    await row(p, "src").click();
    await row(p, "main.ts").waitFor();
    expect(listed()).toEqual(["", "src", "empty"]);
    p.assertClean();
  });

  test("refresh forgets the listings and lists every open folder again, showing what changed", async () => {
    const p = await openPage();
    project.calls.length = 0;
    await mount(p, "files", {}, project.folder);
    await row(p, "src").click();
    await row(p, "lib").click();
    await row(p, "util.py").waitFor();
    await row(p, "docs").click();
    await row(p, "guide.txt").waitFor();
    await row(p, "docs").click();
    await project.write({ "src/lib/new.rs": "fn main() {}\n", "added.txt": "" });
    project.calls.length = 0;
    await p.page.getByRole("button", { name: "Обновить" }).click();
    await row(p, "new.rs").waitFor();
    await row(p, "added.txt").waitFor();
    expect(listed().sort()).toEqual(["", "src", "src/lib"]);
    // The closed folder was forgotten too: opening it lists it anew.
    await row(p, "docs").click();
    await row(p, "guide.txt").waitFor();
    expect(listed().sort()).toEqual(["", "docs", "src", "src/lib"]);
    await rm(path.join(project.folder, "added.txt"));
    await rm(path.join(project.folder, "src/lib/new.rs"));
  });

  test("a folder says it is loading until its listing comes", async () => {
    const p = await openPage();
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    p.handlers.project_list_dir = async (args) => {
      if (args.relative === "docs") await held;
      return project.invoke("project_list_dir", args);
    };
    await mount(p, "files", {}, project.folder);
    await row(p, "docs").click();
    const loading = p.page.locator(".files-pane__status--loading");
    await loading.waitFor();
    expect(await loading.innerText()).toBe("Загрузка…");
    release();
    await row(p, "guide.txt").waitFor();
    expect(await loading.count()).toBe(0);
  });

  test("a folder that cannot be listed says so with the native error", async () => {
    const p = await openPage();
    await project.write({ "gone/a.txt": "" });
    await mount(p, "files", {}, project.folder);
    await row(p, "gone").waitFor();
    await rm(path.join(project.folder, "gone"), { recursive: true });
    await row(p, "gone").click();
    const failure = p.page.locator(".files-pane__status--error");
    await failure.waitFor();
    expect(await failure.textContent()).toBe("Не удалось открыть: No such file or directory (os error 2)");
  });

  test("a click previews the file beside the tree, a double click opens it in a file tab", async () => {
    const p = await openPage();
    await mount(p, "files", {}, project.folder);
    await row(p, "docs").click();
    await row(p, "guide.txt").click();
    await p.page.locator(".files-pane__preview .file-viewer").waitFor({ state: "attached" });
    expect(await row(p, "guide.txt").getAttribute("aria-selected")).toBe("true");
    await p.page.getByText("Выберите файл, чтобы посмотреть его.", { exact: false }).waitFor({ state: "detached" });
    await row(p, "guide.txt").dblclick();
    await until(async () => (await asked(p)).some((a) => a[0] === "openMaterial"), "a file tab asked for");
    const opened = (await asked(p)).filter((a) => a[0] === "openMaterial");
    expect(opened).toEqual([["openMaterial", null, "file", { path: "docs/guide.txt", projectPath: project.folder }]]);
    // A folder's double click only toggles it.
    await row(p, "src").dblclick();
    expect((await asked(p)).filter((a) => a[0] === "openMaterial")).toHaveLength(1);
  });

  test(`a folder of ${MANY} entries lists every one`, async () => {
    const p = await openPage();
    await mount(p, "files", {}, project.folder);
    await row(p, "many").click();
    await row(p, "f0000.txt").waitFor();
    expect(await row(p, "f0000.txt").getAttribute("aria-setsize")).toBe(String(MANY));
    await p.page.getByRole("tree").evaluate((tree) => void (tree.scrollTop = tree.scrollHeight));
    await row(p, "f1999.txt").waitFor();
    expect(await row(p, "f1999.txt").getAttribute("aria-posinset")).toBe(String(MANY));
  });

  test(`a folder of ${MANY} entries draws only the rows in view; scrolling and the tree keys bring the others`, async () => {
    const p = await openPage();
    await mount(p, "files", {}, project.folder);
    await row(p, "many").click();
    await row(p, "f0000.txt").waitFor();
    const tree = p.page.getByRole("tree");
    // The names of the rows drawn, and of those inside the view (by their
    // middle), top to bottom.
    const rows = () =>
      tree.evaluate((box) => {
        const view = box.getBoundingClientRect();
        const all = [...box.querySelectorAll<HTMLElement>("[role=treeitem]")];
        const within = (b: DOMRect) => (b.top + b.bottom) / 2 >= view.top && (b.top + b.bottom) / 2 <= view.bottom;
        const inView = all.filter((r) => within(r.getBoundingClientRect()));
        const focused = document.activeElement?.closest<HTMLElement>("[role=treeitem]");
        const focusedBox = focused?.getBoundingClientRect();
        return {
          drawn: all.map((r) => r.textContent),
          inView: inView.map((r) => r.textContent),
          focused: focused?.textContent ?? null,
          focusedInView: !!focusedBox && within(focusedBox),
          rowHeight: all[0].getBoundingClientRect().height,
          scrollTop: box.scrollTop,
        };
      });
    const name = (n: number) => `f${String(n).padStart(4, "0")}.txt`;
    const consecutive = (names: (string | null)[]) => names.every((n, i) => i === 0 || n === name(Number(names[i - 1]!.slice(1, 5)) + 1));

    const first = await rows();
    expect(first.inView.length).toBeGreaterThan(5);
    expect(first.drawn.length).toBeLessThan(first.inView.length + 30);
    expect(first.drawn).not.toContain(name(100));

    // Scrolled to the thousandth entry: it is the row at the top of the view,
    // followed by the next ones in order.
    const offset = await tree.evaluate((box) => {
      const first = [...box.querySelectorAll("[role=treeitem]")].find((r) => r.textContent === "f0000.txt")!;
      return first.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
    });
    await tree.evaluate((box, top) => void (box.scrollTop = top), offset + 1000 * first.rowHeight);
    await row(p, name(1000)).waitFor();
    await expect.poll(async () => (await rows()).inView[0]).toBe(name(1000));
    const middle = await rows();
    expect(consecutive(middle.inView)).toBe(true);
    expect(Math.abs(middle.inView.length - first.inView.length)).toBeLessThanOrEqual(1);
    expect(middle.drawn).not.toContain(name(0));

    // Back at the top, the keys move the focus out of the drawn rows and
    // scroll the row they reach into view.
    await tree.evaluate((box) => void (box.scrollTop = 0));
    await row(p, name(0)).click();
    for (let i = 0; i < 3; i += 1) await p.page.keyboard.press("PageDown");
    const paged = await rows();
    expect(paged.focusedInView).toBe(true);
    expect(Number(paged.focused!.slice(1, 5))).toBeGreaterThan(first.drawn.length);
    await p.page.keyboard.press("ArrowDown");
    expect((await rows()).focused).toBe(name(Number(paged.focused!.slice(1, 5)) + 1));
    await p.page.keyboard.press("ArrowLeft");
    await expect.poll(async () => (await rows()).focused).toBe("many");
    expect((await rows()).focusedInView).toBe(true);
    await p.page.keyboard.press("End");
    await expect.poll(async () => (await rows()).focusedInView).toBe(true);
    expect((await rows()).focused).toBe((await tree.evaluate((box) => [...box.querySelectorAll("[role=treeitem][aria-level='1']")].at(-1)!.textContent)));
    await p.page.keyboard.press("Home");
    await expect.poll(async () => (await rows()).focused).toBe("docs");
    expect((await rows()).scrollTop).toBe(0);
    // Left closes the open folder the focus is on, right opens it again.
    for (let i = 0; i < 2; i += 1) await p.page.keyboard.press("ArrowDown");
    await expect.poll(async () => (await rows()).focused).toBe("many");
    await p.page.keyboard.press("ArrowLeft");
    await expect.poll(async () => row(p, "many").getAttribute("aria-expanded")).toBe("false");
    await p.page.keyboard.press("ArrowRight");
    await row(p, name(0)).waitFor();
  });

  test("a tab's own folder wins over the chat's; without a folder or outside the app it says why", async () => {
    const p = await openPage();
    await mount(p, "files", { projectPath: project.folder }, "/elsewhere");
    await row(p, "README.md").waitFor();
    await unmountPane(p);
    await mount(p, "files", {}, null);
    await p.page.getByText("Выберите папку проекта для этого чата, чтобы видеть её файлы.").waitFor();

    const outside = await openPage({ fake: false });
    await mount(outside, "files", {}, project.folder);
    await outside.page.getByText("Файлы проекта видны в приложении Zendrik Desktop.").waitFor();
  });

  test("in English the tab's own texts are translated and the user's names are left alone", async () => {
    const p = await openPage({ beforeLoad: inEnglish });
    await mount(p, "files", {}, project.folder);
    await row(p, "empty").click();
    await p.page.getByText("Empty", { exact: true }).waitFor();
    await p.page.getByText("Select a file to view it. Double-click opens it in the editor.").waitFor();
    await p.page.getByRole("button", { name: "Refresh" }).waitFor();
    expect(await row(p, "README.md").getAttribute("title")).toBe("README.md — double-click opens it in a tab");
    const russian = await p.page.evaluate(() => {
      const host = document.getElementById("pane-host")!;
      const cyrillic = /[\u0400-\u04FF]/;
      const found: string[] = [];
      for (const element of host.querySelectorAll("*")) {
        if (element.closest("[data-no-translate]")) continue;
        for (const node of element.childNodes) if (node.nodeType === Node.TEXT_NODE && cyrillic.test(node.textContent ?? "")) found.push(node.textContent!);
        for (const name of ["title", "aria-label"]) if (cyrillic.test(element.getAttribute(name) ?? "")) found.push(element.getAttribute(name)!);
      }
      return found;
    });
    expect(russian).toEqual([]);
  });
});

describe("file tab", () => {
  test("shows the file in the viewer and is titled with its name; without a path it says the file is not found", async () => {
    const p = await openPage();
    await mount(p, "file", { path: "docs/guide.txt", projectPath: project.folder }, null);
    await p.page.locator(".file-pane .file-viewer").waitFor({ state: "attached" });
    await until(async () => (await asked(p)).some((a) => a[0] === "setTitle"), "the tab's title");
    expect((await asked(p)).filter((a) => a[0] === "setTitle")).toEqual([["setTitle", "file-1", "guide.txt"]]);
    await unmountPane(p);
    await mount(p, "file", {}, project.folder);
    await p.page.getByText("Файл не найден.").waitFor();
  });
});
