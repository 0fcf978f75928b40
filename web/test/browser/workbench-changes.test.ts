// The workbench's changes tab in the built page, on temporary repositories
// whose git commands are answered by the program's own (through
// zendrik-invoke): the file tree and filter, the diff with its hidden meta
// lines, file and hunk actions and their rollback confirmation, comments
// handed to the composer, starting git in a plain folder, English.
import { execFileSync } from "node:child_process";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { BrowserHarness, until, WORKSPACE, type FakePage } from "./harness";
import { GIT_COMMANDS, PROJECT_COMMANDS, projectShell, type ProjectShell } from "./project-shell";
import { asked, loadPanes, mountPane } from "./workbench-panes";

const harness = new BrowserHarness();
vi.setConfig({ testTimeout: 400_000 });
const shells: ProjectShell[] = [];

const WAIT = 90_000;
const COMMANDS = [...PROJECT_COMMANDS, ...GIT_COMMANDS];
const numbered = (from: number, to: number, change: Record<number, string> = {}) =>
  Array.from({ length: to - from + 1 }, (_, i) => change[from + i] ?? `line ${from + i}`).join("\n") + "\n";

const git = (folder: string, ...args: string[]) =>
  execFileSync("git", ["-c", "user.name=Test", "-c", "user.email=test@example.com", ...args], { cwd: folder, encoding: "utf8" });

// A repository with one commit, then: app.txt changed in two far-apart
// places, README.md changed and staged, a new untracked file.
async function repository(): Promise<ProjectShell> {
  const shell = await projectShell({ "src/app.txt": numbered(1, 30), "README.md": "# R\n", "docs/guide.md": "guide\n" }, COMMANDS);
  shells.push(shell);
  git(shell.folder, "init", "-q", "-b", "main");
  git(shell.folder, "add", "-A");
  git(shell.folder, "commit", "-qm", "start");
  await shell.write({ "src/app.txt": numbered(1, 30, { 3: "line three", 25: "line twenty-five" }), "README.md": "# Readme\n", "new.txt": "fresh\n" });
  git(shell.folder, "add", "README.md");
  return shell;
}

beforeAll(() => harness.start());
afterAll(async () => {
  await harness.stop();
  for (const shell of shells) await shell.remove();
});

let p: FakePage;
afterEach(() => p?.assertClean());

const inEnglish = (page: Page) =>
  page.addInitScript(() => {
    if (sessionStorage.getItem("language.seeded") !== null) return;
    sessionStorage.setItem("language.seeded", "1");
    localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: "en" } }));
  });

async function openTab(shell: ProjectShell, options: { clock?: boolean; english?: boolean; first?: string | null; handlers?: Record<string, (args: Record<string, unknown>) => unknown> } = {}) {
  p = await harness.open("", { ...WORKSPACE, clock: options.clock, beforeLoad: options.english ? inEnglish : undefined, handlers: { ...shell.handlers, ...options.handlers } });
  // Every git command starts the real program: slow on a busy machine.
  p.page.setDefaultTimeout(WAIT);
  await p.page.locator(".sidebar").waitFor();
  await loadPanes(p);
  await p.page.evaluate(() => {
    const w = window as unknown as { __changes: unknown[] };
    w.__changes = [];
    window.addEventListener("zendrik:project-changes", (e) => w.__changes.push((e as CustomEvent).detail));
  });
  await mountPane(p, "changes", {}, shell.folder);
  if (options.first !== null) await fileRow(options.first ?? "app.txt").waitFor();
  return p;
}

const fileRow = (name: string) => p.page.locator(".changes-files__file", { has: p.page.locator(".changes-files__name", { hasText: new RegExp(`^${name}$`) }) });
const hunk = (index: number) => p.page.locator(`.changes-diff__hunk[data-hunk="${index}"]`);
const bar = () => p.page.locator(".changes-file__bar");
const lineWith = (text: string) =>
  p.page.locator(".changes-diff__line", { has: p.page.locator(".changes-diff__text", { hasText: new RegExp(`^\\s?${text.replace(/[+]/g, "\\+")}$`) }) });
const changeEvents = () => p.page.evaluate(() => (window as unknown as { __changes: unknown[] }).__changes);

async function select(name: string, shown = ".changes-diff") {
  await fileRow(name).click();
  await until(async () => (await bar().locator(".changes-file__name").textContent()) === name && (await p.page.locator(shown).count()) > 0, `${name}'s diff`, WAIT);
}

describe("changes tab, working changes", () => {
  test("the tree groups files by folder, filters by path and shows the selected file's diff without git's meta lines", async () => {
    const shell = await repository();
    await openTab(shell);
    const rows = await p.page.locator(".changes-files__rows > *").allInnerTexts();
    expect(rows.map((r) => r.replace(/\s+/g, " ").trim())).toEqual(["src", "M app.txt +2 −2", "M README.md +1 −1", "? new.txt +1 −0"]);
    expect(await p.page.locator(".changes-pane__totals").innerText()).toMatch(/^3\s*\+4\s*−3$/);
    // The first file is selected and shown.
    expect(await fileRow("app.txt").getAttribute("aria-selected")).toBe("true");
    await hunk(1).waitFor();
    const texts = await p.page.locator(".changes-diff__text, .changes-diff__header").allInnerTexts();
    expect(texts.some((t) => /^(diff --git|index |--- |\+\+\+ )/.test(t))).toBe(false);
    expect(texts).toContain("-line 25");
    expect(await lineWith("+line twenty-five").locator(".changes-diff__number").allInnerTexts()).toEqual(["", "25"]);
    expect(await lineWith("-line 25").locator(".changes-diff__number").allInnerTexts()).toEqual(["25", ""]);

    const filter = p.page.getByPlaceholder("Фильтрация файлов…");
    await filter.fill("READ");
    await until(async () => (await p.page.locator(".changes-files__file").count()) === 1, "the filtered list", WAIT);
    await filter.fill("nothing-like-this");
    await p.page.getByText("Файлы не найдены").waitFor();
    await filter.fill("");
    await select("new.txt");
    await p.page.locator(".changes-diff__text", { hasText: "+fresh" }).waitFor();
    // An untracked file offers no hunk actions.
    expect(await p.page.locator(".changes-diff__hunk-actions").count()).toBe(0);
  });

  test("file accept and unaccept go through the index; a hunk becomes accepted alone and announces the change", async () => {
    const shell = await repository();
    await openTab(shell);
    await select("README.md");
    await bar().getByRole("button", { name: "Принят", exact: true }).click();
    await bar().getByRole("button", { name: "Принять файл", exact: true }).waitFor();
    expect(git(shell.folder, "diff", "--cached", "--name-only")).toBe("");
    await bar().getByRole("button", { name: "Принять файл", exact: true }).click();
    await bar().getByRole("button", { name: "Принят", exact: true }).waitFor();
    expect(git(shell.folder, "diff", "--cached", "--name-only")).toBe("README.md\n");

    await select("app.txt");
    await hunk(1).getByRole("button", { name: "Принять", exact: true }).click();
    await hunk(1).getByRole("button", { name: "Принят", exact: true }).waitFor();
    expect(await hunk(0).getByRole("button", { name: "Принять", exact: true }).isVisible()).toBe(true);
    const cached = git(shell.folder, "diff", "--cached", "--", "src/app.txt");
    expect(cached).toMatch(/\n-line 25\n\+line twenty-five\n/);
    expect(cached).not.toMatch(/line three/);
    expect(await bar().getByRole("button", { name: "Принять файл", exact: true }).isVisible()).toBe(true);
    expect(await hunk(1).getByRole("button", { name: "Принят", exact: true }).getAttribute("title")).toBe("Кусок в индексе. Щёлкните, чтобы убрать его оттуда");
    expect(await changeEvents()).toEqual([{ path: shell.folder }, { path: shell.folder }, { path: shell.folder }]);

    // Changed further in the tree, the staged hunk is offered again.
    await shell.write({ "src/app.txt": numbered(1, 30, { 3: "line three", 25: "line 25 once more" }) });
    await p.page.getByRole("button", { name: "Обновить", exact: true }).click();
    await lineWith("+line 25 once more").waitFor();
    await hunk(1).getByRole("button", { name: "Принять", exact: true }).waitFor();
  });

  test("rolling back needs a second click within 3.5 seconds; later it asks again", async () => {
    const shell = await repository();
    await openTab(shell, { clock: true });
    await hunk(0).waitFor();
    // The page's time moves only where the test moves it, so a busy
    // machine's slow round trips do not let an armed click lapse.
    await p.page.clock.pauseAt(Date.now() + 1_000);
    const revert = hunk(0).locator("button", { hasText: /^(Откатить|Точно\?)$/ });
    await revert.click();
    await hunk(0).getByRole("button", { name: "Точно?", exact: true }).waitFor();
    await p.page.clock.runFor(3600);
    await hunk(0).getByRole("button", { name: "Откатить", exact: true }).waitFor();
    expect(git(shell.folder, "diff", "--", "src/app.txt")).toMatch(/line three/);

    await revert.click();
    await hunk(0).getByRole("button", { name: "Точно?", exact: true }).waitFor();
    await p.page.clock.runFor(3000);
    await revert.click();
    await until(() => !git(shell.folder, "diff", "--", "src/app.txt").includes("line three"), "the first hunk rolled back", WAIT);
    expect(git(shell.folder, "diff", "--", "src/app.txt")).toMatch(/line twenty-five/);

    // A new file: "Удалить новый файл", gone after the second click.
    await select("new.txt");
    const fileRevert = bar().getByTitle("Удалить новый файл");
    await fileRevert.click();
    // The armed label comes with the next render (the clock is paused, so
    // it cannot lapse meanwhile).
    await expect.poll(() => fileRevert.innerText(), { timeout: WAIT }).toBe("Точно откатить?");
    await fileRevert.click();
    await fileRow("new.txt").waitFor({ state: "detached" });
  });

  test("a failed action shows its error above the diff", async () => {
    const shell = await repository();
    await openTab(shell, {
      handlers: {
        project_apply_hunk: () => {
          throw "patch does not apply";
        },
      },
    });
    await hunk(0).getByRole("button", { name: "Принять", exact: true }).click();
    const alert = p.page.locator(".changes-file [role=alert]");
    await alert.waitFor();
    expect(await alert.innerText()).toBe("patch does not apply");
    expect(await changeEvents()).toEqual([]);
  });
});

describe("changes tab, comments", () => {
  test("a pick extends with Shift within its hunk, another hunk starts anew, Enter sends the attachment", async () => {
    const shell = await repository();
    await openTab(shell);
    await hunk(1).waitFor();
    const comment = (text: string) => lineWith(text).locator(".changes-diff__comment");
    await comment("-line 3").click();
    await lineWith("+line three").locator(".changes-diff__text").click({ modifiers: ["Shift"] });
    const editor = p.page.locator(".changes-diff__editor");
    expect(await editor.locator(".changes-diff__editor-title").innerText()).toBe("Комментарий к строкам 3 · Shift+щелчок — выбрать несколько строк");
    await comment("line 5").click({ modifiers: ["Shift"] });
    expect(await editor.locator(".changes-diff__editor-title").innerText()).toBe("Комментарий к строкам 3–5 · Shift+щелчок — выбрать несколько строк");
    // Shift on a line of the other hunk starts a new pick there.
    await comment("line 24").click({ modifiers: ["Shift"] });
    expect(await editor.locator(".changes-diff__editor-title").innerText()).toBe("Комментарий к строке 24 · Shift+щелчок — выбрать несколько строк");
    await comment("+line twenty-five").click({ modifiers: ["Shift"] });
    expect(await editor.getByRole("button", { name: "В чат", exact: true }).isDisabled()).toBe(true);
    await editor.getByPlaceholder("Что здесь не так или что изменить?").fill("Зачем словами?");
    await editor.getByPlaceholder("Что здесь не так или что изменить?").press("Enter");
    await p.page.getByText("Комментарий добавлен в чат").waitFor();
    await p.page.locator(".changes-diff__sent", { hasText: "Зачем словами?" }).getByText("в чате").waitFor();
    const sent = (await asked(p)).filter((a) => a[0] === "onBrowserAttach");
    expect(sent).toHaveLength(1);
    const [attachment] = sent[0][1] as Record<string, string>[];
    expect(attachment).toMatchObject({ kind: "annotation", name: "app.txt:24–25 — Зачем словами?" });
    expect(attachment.id).toMatch(/^diff-comment-\d+-[0-9a-z]{6}$/);
    expect(attachment.content.split("\n")).toEqual([
      "Комментарий к незафиксированным изменениям в файле src/app.txt, строки 24–25.",
      "Комментарий пользователя: Зачем словами?",
      "",
      "Фрагмент диффа (номера строк: старая версия, новая; ▶ — строки, к которым комментарий; + добавлено, - удалено):",
      "@@ -22,7 +22,7 @@ line 21",
      "  22   22    line 22",
      "  23   23    line 23",
      "  24   24 ▶  line 24",
      "  25      ▶ -line 25",
      "       25 ▶ +line twenty-five",
      "  26   26    line 26",
      "  27   27    line 27",
      "  28   28    line 28",
    ]);
    // Escape drops a new pick without sending.
    await comment("line 4").click();
    await editor.getByPlaceholder("Что здесь не так или что изменить?").press("Escape");
    await editor.waitFor({ state: "detached" });
  });
});

describe("changes tab, folders without git", () => {
  test("\"Включить git\" starts git; without the user's email it says no first commit was made", async () => {
    const shell = await projectShell({ "a.txt": "a\n" }, COMMANDS);
    shells.push(shell);
    p = await harness.open("", { ...WORKSPACE, handlers: shell.handlers });
    p.page.setDefaultTimeout(WAIT);
    await p.page.locator(".sidebar").waitFor();
    await loadPanes(p);
    await mountPane(p, "changes", {}, shell.folder);
    await p.page.getByText("Папка проекта не под git, поэтому изменения не видны.", { exact: false }).waitFor();
    await p.page.getByRole("button", { name: "Включить git", exact: true }).click();
    await p.page.getByText("Git включён. Первый коммит не сделан: в git не указаны ваши имя и почта (git config --global user.email).").waitFor();
    await fileRow("a.txt").waitFor();
    expect(git(shell.folder, "rev-parse", "--is-inside-work-tree")).toBe("true\n");
  });
});

// A 1×1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64");

describe("changes tab, branch mode", () => {
  test("the branch against its base offers no stage or rollback and shows a changed picture", async () => {
    const shell = await projectShell({ "src/app.txt": numbered(1, 10), "logo.png": Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2]) }, COMMANDS);
    shells.push(shell);
    git(shell.folder, "init", "-q", "-b", "main");
    git(shell.folder, "add", "-A");
    git(shell.folder, "commit", "-qm", "start");
    git(shell.folder, "checkout", "-qb", "feature");
    await shell.write({ "src/app.txt": numbered(1, 10, { 2: "line two" }), "logo.png": PNG });
    git(shell.folder, "commit", "-qam", "feature work");
    await openTab(shell, { first: null });
    await p.page.getByText("Незафиксированных изменений нет.").waitFor();
    await p.page.locator("select.changes-pane__mode").selectOption("branch");
    await fileRow("app.txt").waitFor();
    expect(await p.page.locator(".changes-pane__branch").innerText()).toBe("feature");
    expect(await p.page.locator("select.changes-pane__base").inputValue()).toBe("main");
    await lineWith("+line two").waitFor();
    expect(await p.page.locator(".changes-file__bar button, .changes-diff__hunk-actions").count()).toBe(0);
    // Comments still work on the branch's lines.
    await lineWith("+line two").locator(".changes-diff__comment").waitFor();
    await select("logo.png", "img.changes-file__picture");
    const picture = p.page.locator("img.changes-file__picture");
    expect(await picture.getAttribute("src")).toBe(`data:image/png;base64,${PNG.toString("base64")}`);
    expect(p.callsOf("project_compare_file_bytes").at(-1)?.args).toEqual({ path: shell.folder, base: "main", file: "logo.png" });
  });
});

describe("changes tab in English", () => {
  test("the tab's texts are translated, file names and diff lines are not", async () => {
    const shell = await repository();
    await openTab(shell, { english: true });
    await hunk(0).getByRole("button", { name: "Accept", exact: true }).waitFor();
    await p.page.getByRole("button", { name: "Refresh", exact: true }).waitFor();
    await p.page.getByPlaceholder("Filter files…").waitFor();
    await select("README.md");
    await bar().getByRole("button", { name: "Accepted", exact: true }).waitFor();
    await bar().getByRole("button", { name: "Roll back", exact: true }).waitFor();
    await p.page.locator(".changes-diff__text", { hasText: "+# Readme" }).waitFor();
  });
});
