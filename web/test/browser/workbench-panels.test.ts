// The workbench beside the open chat: materials open once and are reused,
// the launcher gives way, shortcuts act on physical keys (a Russian layout
// included), the last tab closes the panel, the bottom toggle starts a
// terminal, the layout turns narrow below 720 px, the edges resize within
// their clamps, a failing pane recovers when its path changes, and English
// leaves no Russian behind.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, type FakePage } from "./harness";
import { storeHandlers } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

// The placeholder chunk (the pane of kinds not built yet, notes among them)
// is wrapped so a tab whose path or note contains "broken" throws, and hands
// its context out (the last drawn, and each tab's by its id) so the
// test can change the tab's path.
async function breakablePanes(p: FakePage["page"]): Promise<void> {
  await p.route(/\/assets\/Placeholder-[^/]*\.js$/, async (route) => {
    // Read from the built folder rather than fetched again from the test
    // server, whose kept-alive connection may just have closed.
    const name = path.basename(new URL(route.request().url()).pathname);
    const body = readFileSync(path.join(distDir, "assets", name), "utf8").replace(
      /export\s*\{\s*(\w+)\s+as\s+default\s*\}/,
      (_all, name: string) =>
        `const __Breakable=(props)=>{window.__paneContext=props.context;(window.__paneContexts??={})[props.tab.id]=props.context;` +
        `if(String(props.tab.params?.path??props.tab.params?.noteId??"").includes("broken"))throw new Error("сломано");return ${name}(props)};` +
        `export{__Breakable as default}`,
    );
    await route.fulfill({ body, contentType: "text/javascript" });
  });
}

async function openChat(options: { viewport?: { width: number; height: number }; english?: boolean } = {}): Promise<FakePage> {
  const p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: storeHandlers,
    viewport: options.viewport ?? { width: 1600, height: 900 },
    beforeLoad: async (page) => {
      await breakablePanes(page);
      if (options.english) {
        await page.addInitScript(() => {
          if (sessionStorage.getItem("language.seeded") !== null) return;
          sessionStorage.setItem("language.seeded", "1");
          localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: "en" } }));
        });
      }
      await page.addInitScript(() => {
        const seen: { tabId: string; url: string }[] = [];
        Object.assign(window, { __navigations: seen });
        window.addEventListener("zendrik:browser-navigate", (event) => seen.push((event as CustomEvent).detail));
      });
    },
  });
  await p.page.locator(".workspace").waitFor();
  await p.page.locator('.sidebar [data-view="chat"]').click();
  await p.page.locator(".chat-screen:not([hidden]) .chat-screen__header").waitFor();
  return p;
}

const side = (p: FakePage) => p.page.locator(".workbench[data-shown] .workbench-side");
const sideTabs = (p: FakePage) =>
  p.page.locator('[role="tablist"][aria-label="Материалы задачи"]').first().locator(".workbench-tab");
async function tabKinds(p: FakePage): Promise<string[]> {
  return sideTabs(p).evaluateAll((tabs) => tabs.map((tab) => (tab as HTMLElement).dataset.kind ?? ""));
}
async function activeKind(p: FakePage): Promise<string | undefined> {
  return p.page.locator('.workbench-tab[data-active] [role="tab"][aria-selected="true"]').first().evaluate((el) => el.closest<HTMLElement>(".workbench-tab")!.dataset.kind);
}
const navigations = (p: FakePage) => p.page.evaluate(() => (window as unknown as { __navigations: unknown[] }).__navigations.length);
const raise = (p: FakePage, detail: unknown) =>
  p.page.evaluate((d) => window.dispatchEvent(new CustomEvent("zendrik:workbench-open", { detail: d })), detail);
// A key as a layout reports it: the physical key in `code`, the layout's letter in `key`.
const press = (p: FakePage, code: string, key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) =>
  p.page.evaluate(
    ([c, k, m]) =>
      window.dispatchEvent(new KeyboardEvent("keydown", { code: c, key: k, ctrlKey: !!m.ctrl, shiftKey: !!m.shift, altKey: !!m.alt, bubbles: true, cancelable: true })),
    [code, key, mods] as const,
  );

describe("opening, reuse and closing", () => {
  let p: FakePage;
  beforeAll(async () => {
    p = await openChat();
  });
  afterAll(() => p.context.close());

  test("the same file twice and the same page twice each keep one tab; only a new page is navigated", async () => {
    await raise(p, { kind: "file", path: "notes/a.txt", projectPath: "/proj" });
    await until(async () => (await tabKinds(p)).join() === "file", "the file tab");
    await expect.poll(() => side(p).isVisible()).toBe(true);
    await raise(p, { kind: "browser", url: "https://example.org/" });
    await until(async () => (await tabKinds(p)).join() === "file,browser", "the page tab");
    expect(await navigations(p)).toBe(1);
    await raise(p, { kind: "file", path: "notes/a.txt", projectPath: "/proj" });
    await until(async () => (await activeKind(p)) === "file", "the first file tab active");
    await raise(p, { kind: "browser", url: "https://example.org/" });
    await until(async () => (await activeKind(p)) === "browser", "the page tab active again");
    expect(await tabKinds(p)).toEqual(["file", "browser"]);
    expect(await navigations(p)).toBe(1);
  });

  test("'Изменения' from a launcher replaces it, and later removes it while activating the existing tab", async () => {
    await press(p, "KeyT", "t", { ctrl: true });
    await until(async () => (await tabKinds(p)).join() === "file,browser,newtab", "a launcher");
    await p.page.locator('.workbench-pane:not([hidden]) .workbench-launcher button[data-kind="changes"]').click();
    await until(async () => (await tabKinds(p)).join() === "file,browser,changes", "changes in the launcher's place");
    await raise(p, { kind: "file", path: "notes/a.txt", projectPath: "/proj" });
    // Under a Russian layout Ctrl+T still opens a launcher.
    await press(p, "KeyT", "е", { ctrl: true });
    await until(async () => (await tabKinds(p)).join() === "file,browser,changes,newtab", "a second launcher");
    await p.page.locator('.workbench-pane:not([hidden]) .workbench-launcher button[data-kind="changes"]').click();
    await until(async () => (await tabKinds(p)).join() === "file,browser,changes", "the launcher removed");
    expect(await activeKind(p)).toBe("changes");
  });

  test("Ctrl+9 selects the last tab, Ctrl+Tab wraps to the first, Ctrl+1 under a Russian layout", async () => {
    await press(p, "Digit1", "1", { ctrl: true });
    await until(async () => (await activeKind(p)) === "file", "the first tab");
    await press(p, "Digit9", "9", { ctrl: true });
    await until(async () => (await activeKind(p)) === "changes", "the last tab");
    await press(p, "Tab", "Tab", { ctrl: true });
    await until(async () => (await activeKind(p)) === "file", "wrapped to the first");
    await press(p, "Tab", "Tab", { ctrl: true, shift: true });
    await until(async () => (await activeKind(p)) === "changes", "back to the last");
    // Ctrl+Shift+G opens the changes tab by its key under any layout ("п" on a Russian one).
    await press(p, "Digit1", "1", { ctrl: true });
    await press(p, "KeyG", "П", { ctrl: true, shift: true });
    await until(async () => (await activeKind(p)) === "changes", "changes by its shortcut");
    expect(await tabKinds(p)).toEqual(["file", "browser", "changes"]);
  });

  test("the strip's keys move between tabs and Delete closes; the last tab closes the panel and leaves the expanded state", async () => {
    await p.page.getByRole("button", { name: "Развернуть панель" }).click();
    await p.page.getByRole("button", { name: "Вернуть чат" }).waitFor();
    const selected = p.page.locator('[role="tab"][aria-selected="true"]').first();
    await selected.focus();
    await selected.press("ArrowRight");
    await until(async () => (await activeKind(p)) === "file", "ArrowRight wraps to the first");
    await p.page.locator('[role="tab"][aria-selected="true"]').first().press("End");
    await until(async () => (await activeKind(p)) === "changes", "End");
    await p.page.locator('[role="tab"][aria-selected="true"]').first().press("Delete");
    await until(async () => (await tabKinds(p)).join() === "file,browser", "Delete closed the tab");
    expect(await activeKind(p)).toBe("browser");
    await p.page.locator('.workbench-tab[data-kind="browser"] .workbench-tab__close').click();
    await until(async () => (await tabKinds(p)).join() === "file", "the close button closed the page");
    // Ctrl+W under a Russian layout closes the active tab, the last one.
    await press(p, "KeyW", "ц", { ctrl: true });
    await until(async () => !(await side(p).isVisible()), "the panel closed with its last tab");
    expect(await side(p).isVisible()).toBe(false);
    expect(await p.page.getByRole("button", { name: "Вернуть чат" }).count()).toBe(0);
    await p.page.getByRole("button", { name: "Открыть материал рядом" }).waitFor();
    // The stored layout is closed and not expanded.
    const stored = await p.page.evaluate(() =>
      Object.entries(localStorage).filter(([key]) => key.startsWith("zendrik-desktop.workbench.v2.")).map(([, value]) => JSON.parse(value)),
    );
    expect(stored.some((layout) => layout.sideTabs?.length === 0 && layout.sideOpen === false && layout.expanded === false)).toBe(true);
  });

  test("a middle click closes a tab", async () => {
    await raise(p, { kind: "file", path: "b.txt", projectPath: "/proj" });
    await raise(p, { kind: "file", path: "c.txt", projectPath: "/proj" });
    await until(async () => (await tabKinds(p)).length === 2, "two tabs");
    await p.page.locator('.workbench-tab[data-kind="file"] [role="tab"]').first().click({ button: "middle" });
    await until(async () => (await tabKinds(p)).length === 1, "one closed by a middle click");
  });

  test("the bottom toggle with no bottom tabs starts a terminal; closing it asks first", async () => {
    await press(p, "KeyJ", "о", { ctrl: true });
    const bottom = p.page.locator(".workbench[data-shown] .workbench-bottom");
    await bottom.locator('.workbench-tab[data-kind="terminal"]').waitFor();
    expect(await bottom.isVisible()).toBe(true);
    await bottom.locator(".workbench-tab__close").click();
    const dialog = p.page.getByRole("dialog", { name: "Закрыть терминал?" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Оставить открытым" }).click();
    expect(await bottom.locator(".workbench-tab").count()).toBe(1);
    // Hiding the panel dismisses the question.
    await bottom.locator(".workbench-tab__close").click();
    await dialog.waitFor();
    await press(p, "KeyJ", "j", { ctrl: true });
    await until(async () => (await dialog.count()) === 0, "the question gone with the panel");
    await press(p, "KeyJ", "j", { ctrl: true });
    await bottom.locator(".workbench-tab__close").click();
    await dialog.getByRole("button", { name: "Закрыть вкладку" }).click();
    await until(async () => !(await bottom.isVisible()), "the bottom panel closed with its last tab");
    p.assertClean();
  });
});

describe("the bottom strip's menu", () => {
  test("lists the kinds in order and leaves out a single kind the strip already has", async () => {
    const p = await openChat();
    await press(p, "KeyJ", "j", { ctrl: true });
    const bottom = p.page.locator(".workbench[data-shown] .workbench-bottom");
    await bottom.locator('.workbench-tab[data-kind="terminal"]').waitFor();
    const items = () => bottom.getByRole("menu", { name: "Открыть вкладку" }).getByRole("menuitem").allInnerTexts();
    await bottom.getByRole("button", { name: "Открыть вкладку" }).click();
    expect(await items()).toEqual(["KIV", "Заметки", "Draw", "Изменения", "Терминал", "Тесты", "Боковой чат", "Браузер", "Файлы"]);
    await bottom.getByRole("menuitem", { name: "Тесты" }).click();
    await bottom.locator('.workbench-tab[data-kind="tests"][data-active]').waitFor();
    await bottom.getByRole("button", { name: "Открыть вкладку" }).click();
    expect(await items()).toEqual(["KIV", "Заметки", "Draw", "Изменения", "Терминал", "Боковой чат", "Браузер", "Файлы"]);
    await bottom.getByRole("button", { name: "Скрыть нижнюю панель" }).click();
    await until(async () => !(await bottom.isVisible()), "the bottom panel hidden");
    p.assertClean();
    await p.context.close();
  });
});

describe("layout and pane isolation", () => {
  test("an older view kept from before ('newtab') shows the chat with a launcher tab", async () => {
    const p = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: storeHandlers,
      beforeLoad: (page) =>
        page.addInitScript(() => {
          if (sessionStorage.getItem("view.seeded") !== null) return;
          sessionStorage.setItem("view.seeded", "1");
          localStorage.setItem("zendrik-desktop.work-shell.v1", JSON.stringify({ service: "kavorent", view: "newtab", mode: "work" }));
        }),
    });
    await p.page.locator(".workbench[data-shown] .workbench-launcher").waitFor();
    expect(await tabKinds(p)).toEqual(["newtab"]);
    expect(await p.page.locator(".workspace__view").getAttribute("data-view")).toBe("chat");
    p.assertClean();
    await p.context.close();
  });

  test("a workbench 700 px wide is narrow, 720 px is not", async () => {
    const p = await openChat({ viewport: { width: 1400, height: 800 } });
    const screen = p.page.locator(".chat-screen:not([hidden])");
    const width = () => screen.evaluate((el) => el.clientWidth);
    const rest = 1400 - (await width());
    await p.page.setViewportSize({ width: 700 + rest, height: 800 });
    await until(async () => (await width()) === 700, "700 px");
    await until(async () => (await screen.getAttribute("data-narrow")) === "true", "narrow");
    await p.page.setViewportSize({ width: 720 + rest, height: 800 });
    await until(async () => (await width()) === 720, "720 px");
    await until(async () => (await screen.getAttribute("data-narrow")) === null, "not narrow");
    await p.context.close();
  });

  test("dragging the edges resizes within the clamps, with the body marked while dragging", async () => {
    const p = await openChat({ viewport: { width: 1600, height: 900 } });
    await raise(p, { kind: "file", path: "a.txt", projectPath: "/proj" });
    const handle = p.page.getByRole("separator", { name: "Ширина панели материалов" });
    await handle.waitFor();
    const screenWidth = await p.page.locator(".chat-screen:not([hidden])").evaluate((el) => el.clientWidth);
    const box = (await handle.boundingBox())!;
    await p.page.mouse.move(box.x + 3, box.y + 100);
    await p.page.mouse.down();
    await p.page.mouse.move(box.x + 3 - 100, box.y + 100);
    expect(await p.page.evaluate(() => document.body.classList.contains("workbench-resizing-width"))).toBe(true);
    await until(async () => Number(await handle.getAttribute("aria-valuenow")) === 660, "560 + 100");
    await p.page.mouse.move(0, box.y + 100);
    await until(async () => Number(await handle.getAttribute("aria-valuenow")) === screenWidth - 320, "leaving 320 for the chat");
    await p.page.mouse.move(1599, box.y + 100);
    await until(async () => Number(await handle.getAttribute("aria-valuenow")) === 320, "at least 320");
    await p.page.mouse.up();
    expect(await p.page.evaluate(() => document.body.classList.contains("workbench-resizing-width"))).toBe(false);

    // The bottom edge: a blur ends the drag too.
    await press(p, "KeyJ", "j", { ctrl: true });
    const edge = p.page.getByRole("separator", { name: "Потяните, чтобы изменить высоту" });
    await edge.waitFor();
    const areaHeight = await p.page.locator(".chat-screen:not([hidden])").evaluate((el) => el.clientHeight);
    // The panel that just opened may still be laid out (its content arrives
    // after it): press the edge only where it stays for two frames.
    let top = (await edge.boundingBox())!;
    await until(async () => {
      await p.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const now = (await edge.boundingBox())!;
      const settled = now.x === top.x && now.y === top.y && now.height === top.height;
      top = now;
      return settled;
    }, "the edge in its place");
    await p.page.mouse.move(top.x + 50, top.y + 3);
    await p.page.mouse.down();
    await p.page.mouse.move(top.x + 50, 0);
    expect(await p.page.evaluate(() => document.body.classList.contains("workbench-resizing-height"))).toBe(true);
    await until(async () => Number(await edge.getAttribute("aria-valuenow")) === Math.round(0.75 * areaHeight), "three quarters of the area");
    await p.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    expect(await p.page.evaluate(() => document.body.classList.contains("workbench-resizing-height"))).toBe(false);
    await p.page.mouse.up();
    p.assertClean();
    await p.context.close();
  });

  test("a failing pane names its kind and error, and recovers when its path changes", async () => {
    const p = await openChat();
    await raise(p, { kind: "browser", url: "zendrik://note/broken" });
    const failure = p.page.locator(".workbench-pane:not([hidden]) .workbench-pane-failure");
    await failure.waitFor();
    expect(await failure.locator("p").innerText()).toBe("Заметка не открылась: сломано");
    // Retrying fails again while the path stays.
    await failure.getByRole("button", { name: "Попробовать снова" }).click();
    await failure.waitFor();
    // Another tab keeps working meanwhile.
    await raise(p, { kind: "browser", url: "zendrik://note/fine" });
    await p.page.locator('.workbench-pane:not([hidden]) .workbench-placeholder[data-kind="note"]').waitFor();
    const brokenId = await p.page.locator('.workbench-pane[data-kind="note"]').first().getAttribute("data-tab-id");
    await p.page.evaluate(
      (id) => (window as unknown as { __paneContext: { updateMaterialParams(id: string, params: unknown): void } }).__paneContext.updateMaterialParams(id!, { path: "repaired.txt" }),
      brokenId,
    );
    await p.page.locator(`.workbench-pane[data-tab-id="${brokenId}"] .workbench-placeholder`).waitFor({ state: "attached" });
    expect(await p.page.locator(`.workbench-pane[data-tab-id="${brokenId}"] .workbench-pane-failure`).count()).toBe(0);
    p.assertClean(/сломано/);
    await p.context.close();
  });

  test("in English the panels, strips, launcher and dialog leave no Russian outside the user's own text", async () => {
    const p = await openChat({ english: true });
    await raise(p, { kind: "file", path: "отчёт.txt", projectPath: "/proj" });
    await press(p, "KeyT", "t", { ctrl: true });
    await press(p, "KeyJ", "j", { ctrl: true });
    await p.page.locator(".workbench-launcher").waitFor();
    await p.page.locator(".chat-screen__counter").hover();
    await p.page.locator(".chat-screen__card").waitFor();
    const russian = () =>
      p.page.evaluate(() => {
        const cyrillic = /[\u0400-\u04FF]/;
        const roots = [...document.querySelectorAll(".chat-screen, .top-bar__tabs, .workbench-dialog")];
        const found: string[] = [];
        for (const root of roots) {
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (cyrillic.test(node.textContent ?? "") && !node.parentElement?.closest("[data-no-translate], textarea, .chat-screen__conversation")) found.push(node.textContent!.trim());
          }
          for (const element of root.querySelectorAll("*")) {
            if (element.closest("[data-no-translate], .chat-screen__conversation")) continue;
            for (const name of ["title", "placeholder", "aria-label"]) {
              const value = element.getAttribute(name);
              if (value && cyrillic.test(value)) found.push(`${name}="${value}"`);
            }
          }
        }
        return found;
      });
    const english = async (where: string) => {
      let left: string[] = [];
      try {
        await until(async () => (left = await russian()).length === 0, `English ${where}`, 30_000);
      } catch {
        expect(left, where).toEqual([]);
      }
    };
    await english("with the open-tabs card");
    await p.page.locator(".workbench[data-shown] .workbench-bottom .workbench-tab__close").click();
    await p.page.locator(".workbench-dialog").waitFor();
    await english("with the close question");
    expect(await p.page.locator('.workbench-tab[data-kind="file"] .workbench-tab__close').getAttribute("aria-label")).toBe("Close отчёт.txt");
    p.assertClean();
    await p.context.close();
  });
});

describe("every open chat keeps its own workbench", () => {
  const A = "chat-1-aaaaaa";
  const B = "chat-2-bbbbbb";
  const stored = new Map<string, unknown[]>([
    [`u-1/${A}`, [{ role: "user", content: "Первый" }]],
    [`u-1/${B}`, [{ role: "user", content: "Второй" }]],
  ]);
  const key = (args: Record<string, unknown>) => `${args.account}/${args.chatId}`;
  const chatStore = {
    ...storeHandlers,
    chat_store_import: (args: Record<string, unknown>) => (args.chats as { chatId: string }[]).map((c) => c.chatId),
    chat_store_read: (args: Record<string, unknown>) => stored.get(key(args)) ?? [],
    chat_store_list: (args: Record<string, unknown>) =>
      [...stored].filter(([k]) => k.startsWith(`${args.account}/`)).map(([k, list]) => ({ chatId: k.split("/")[1], updatedAt: Date.now(), messageCount: list.length })),
  };
  let p: FakePage;
  const layoutOf = (chatId: string) =>
    p.page.evaluate((id) => JSON.parse(localStorage.getItem(`zendrik-desktop.workbench.v2.u-1/${id}`) ?? "null"), chatId);
  const choose = async (chatId: string) => {
    await p.page.locator(`.chat-row[data-chat-id="${chatId}"] .chat-row__title`).click();
    await p.page.locator(`.workbench[data-chat-id="${chatId}"][data-shown]`).waitFor({ state: "attached" });
  };

  beforeAll(async () => {
    p = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: chatStore,
      viewport: { width: 1600, height: 900 },
      beforeLoad: async (page) => {
        await breakablePanes(page);
        await page.addInitScript(
          ([a, b]) => {
            if (localStorage.getItem("test.seeded") !== null) return;
            localStorage.setItem("test.seeded", "1");
            const now = Date.now();
            localStorage.setItem(
              "zendrik_desktop_chat_sessions_v1:u-1",
              JSON.stringify({
                activeChatId: null,
                sessions: [
                  { id: a, title: "Первый", updatedAt: now - 1000, worktreePath: "/w/alpha" },
                  { id: b, title: "Второй", updatedAt: now - 2000 },
                ],
              }),
            );
          },
          [A, B] as const,
        );
      },
    });
    await p.page.locator(`.chat-row[data-chat-id="${A}"]`).waitFor();
  });
  afterAll(() => p.context.close());

  test("switching chats hides the other chat's panels without dropping them, and each chat keeps its tabs", async () => {
    await choose(A);
    await press(p, "KeyP", "з", { ctrl: true });
    await raise(p, { kind: "file", path: "x.txt" });
    await until(async () => (await tabKinds(p)).join() === "files,file", "A's tabs");
    // The worktree is the working folder.
    expect((await layoutOf(A)).sideTabs.map((tab: { params?: { projectPath?: string } }) => tab.params?.projectPath)).toEqual(["/w/alpha", "/w/alpha"]);
    await p.page.locator(`.workbench[data-chat-id="${A}"] .workbench-pane[data-kind="file"]`).evaluate((el) => ((el as unknown as { __kept: boolean }).__kept = true));

    await choose(B);
    await p.page.getByRole("button", { name: "Открыть материал рядом" }).waitFor();
    const kept = p.page.locator(`.workbench[data-chat-id="${A}"]`);
    expect(await kept.evaluate((el) => [el.hasAttribute("hidden"), el.hasAttribute("inert")])).toEqual([true, true]);
    // A request naming chat A goes to A although B shows; a bare one to the shown chat.
    await p.page.evaluate((a) => window.dispatchEvent(new CustomEvent("zendrik:open-side-pane", { detail: { kind: "notes", params: {}, chatId: a } })), A);
    await until(async () => (await layoutOf(A))?.sideTabs.length === 3, "A took its request");
    expect((await layoutOf(B)).sideTabs).toEqual([]);
    await p.page.evaluate(() => window.dispatchEvent(new CustomEvent("zendrik:open-side-pane", { detail: "draw" })));
    await until(async () => (await tabKinds(p)).join() === "draw", "B took the bare request");
    // The desktop's tab command acts like Ctrl+T.
    await p.emit("desktop:tab-command", "new");
    await until(async () => (await tabKinds(p)).join() === "draw,newtab", "a launcher from the tab command");

    await choose(A);
    await until(async () => (await tabKinds(p)).join() === "files,file,notes", "A's tabs back");
    expect(await p.page.locator(`.workbench[data-chat-id="${A}"] .workbench-pane[data-kind="file"]`).evaluate((el) => (el as unknown as { __kept?: boolean }).__kept)).toBe(true);
  });

  test("attachments a tab hands over reach the composer of its own chat", async () => {
    await p.page.locator('.top-bar__tabs .workbench-tab[data-kind="notes"] [role="tab"]').click();
    await p.page.locator('.workbench[data-shown] .workbench-pane:not([hidden]) .workbench-placeholder[data-kind="notes"]').waitFor();
    const notesTab = await p.page.locator('.workbench[data-shown] .workbench-pane:not([hidden])[data-kind="notes"]').getAttribute("data-tab-id");
    await p.page.evaluate(
      (tabId) =>
        (window as unknown as { __paneContexts: Record<string, { onBrowserAttach(list: unknown[]): void }> }).__paneContexts[tabId!].onBrowserAttach([
          { id: "diff-1", name: "review.diff", size: 12, sizeLabel: "12 Б", mimeType: "text/plain", kind: "context" },
        ]),
      notesTab,
    );
    const list = p.page.getByRole("list", { name: "Вложения" });
    await list.getByText("review.diff").waitFor();
    p.assertClean();
  });
});
