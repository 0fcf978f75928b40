// The work shell in the page: persistence, navigation keys, the sidebar,
// web service pages and the top bar.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, WORKSPACE } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const title = (p: FakePage) => p.page.locator(".top-bar__title").innerText();
const sidebar = (p: FakePage) => p.page.locator(".workspace").getAttribute("data-sidebar");
const pick = (p: FakePage, service: string) => p.page.click(`.service-switcher__item[data-service="${service}"]`);

async function openWorkspace(options = {}) {
  const p = await harness.open("", { ...WORKSPACE, ...options });
  await p.page.locator(".workspace").waitFor();
  return p;
}

describe("work shell", () => {
  test("the service survives a reload; web pages do not", async () => {
    const p = await openWorkspace();
    await pick(p, "draw");
    expect(await title(p)).toBe("Draw");
    await p.page.reload();
    await p.page.locator(".workspace").waitFor();
    expect(await title(p)).toBe("Draw");
    await pick(p, "messenger");
    await p.page.reload();
    await p.page.locator(".workspace").waitFor();
    expect(await title(p)).toBe("Новый чат");
    p.assertClean();
    await p.context.close();
  });

  test("Ctrl+[ and Ctrl+] go back and forward, not with Alt or Shift", async () => {
    const p = await openWorkspace();
    await pick(p, "notes");
    await pick(p, "draw");
    await p.page.keyboard.press("Control+BracketLeft");
    expect(await title(p)).toBe("Notes");
    await p.page.keyboard.press("Control+Alt+BracketLeft");
    await p.page.keyboard.press("Control+Shift+BracketLeft");
    expect(await title(p)).toBe("Notes");
    await p.page.keyboard.press("Control+BracketLeft");
    expect(await title(p)).toBe("Новый чат");
    await p.page.keyboard.press("Control+BracketRight");
    await p.page.keyboard.press("Control+BracketRight");
    expect(await title(p)).toBe("Draw");
    await p.page.keyboard.press("Control+Comma");
    expect(await title(p)).toBe("Настройки");
    expect(await sidebar(p)).toBe("collapsed");
    p.assertClean();
    await p.context.close();
  });

  test("Ctrl+B and Ctrl+и toggle the sidebar, except in editable text; the flag is kept", async () => {
    const p = await openWorkspace();
    expect(await sidebar(p)).toBe("open");
    await p.page.keyboard.press("Control+b");
    expect(await sidebar(p)).toBe("collapsed");
    await p.page.evaluate(() =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "и", code: "KeyB", ctrlKey: true, bubbles: true })),
    );
    expect(await sidebar(p)).toBe("open");
    await p.page.evaluate(() => {
      const input = document.createElement("textarea");
      input.id = "ta";
      document.body.append(input);
      input.focus();
    });
    await p.page.keyboard.press("Control+b");
    expect(await sidebar(p)).toBe("open");
    await p.page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await p.page.keyboard.press("Control+b");
    await p.page.reload();
    await p.page.locator(".workspace").waitFor();
    expect(await sidebar(p)).toBe("collapsed");
    p.assertClean();
    await p.context.close();
  });

  test("600 px collapses the sidebar and shows the arrows", async () => {
    const p = await openWorkspace({ viewport: { width: 600, height: 700 } });
    expect(await sidebar(p)).toBe("collapsed");
    expect(await p.page.locator(".top-bar__arrows button").count()).toBe(2);
    await p.page.setViewportSize({ width: 1000, height: 700 });
    await until(async () => (await sidebar(p)) === "open", "the sidebar to follow the width");
    p.assertClean();
    await p.context.close();
  });

  test("the top bar drags the window", async () => {
    const p = await openWorkspace();
    await p.page.locator(".top-bar__title").click();
    await until(() => p.callsOf("window_start_dragging").length === 1, "the drag");
    p.assertClean();
    await p.context.close();
  });
});

describe("web service pages", () => {
  test("messenger opens svc-messenger over the content, hides under a dialog and on leave", async () => {
    const p = await openWorkspace();
    await pick(p, "messenger");
    const open = await until(() => p.callsOf("browser_open")[0], "browser_open");
    expect(open.args).toMatchObject({ id: "svc-messenger", url: "https://zendrik.com/messenger/#/home", userAgent: null });
    expect(String(open.args.initScript)).toContain('"zendrik-desktop-embed"');
    expect(String(open.args.initScript)).toContain('location.origin !== "https://zendrik.com"');
    const area = await p.page.locator(".service-page__content").boundingBox();
    expect(open.args).toMatchObject({ x: Math.round(area!.x), y: Math.round(area!.y), width: Math.round(area!.width) });
    const bounds = () => p.callsOf("browser_set_bounds").map((c) => c.args);
    await p.page.evaluate(() => {
      const dialog = document.createElement("div");
      dialog.setAttribute("role", "dialog");
      dialog.id = "dlg";
      document.body.append(dialog);
    });
    await until(() => bounds().length >= 1, "the hide");
    expect(bounds().at(-1)).toEqual({ id: "svc-messenger", x: 0, y: 0, width: 1, height: 1, visible: false });
    await p.page.evaluate(() => document.getElementById("dlg")!.remove());
    await until(() => bounds().at(-1)?.visible === true, "the tab shown again");
    await p.emit("browser-event", { id: "svc-messenger", url: "https://zendrik.com/messenger/#/chat/1", loading: false });
    await pick(p, "notes");
    await until(() => bounds().at(-1)?.visible === false, "the hide on leave");
    await pick(p, "messenger");
    await until(() => bounds().at(-1)?.visible === true, "the reused tab shown");
    expect(p.callsOf("browser_open").length).toBe(1);
    const stored = JSON.parse((await p.page.evaluate(() => localStorage.getItem("zendrik-desktop.work-shell.v1")))!);
    expect(stored.urls.messenger).toBe("https://zendrik.com/messenger/#/chat/1");
    p.assertClean();
    await p.context.close();
  });

  test("messenger hides under a menu of the sidebar and shows again when Escape closes it", async () => {
    const p = await openWorkspace();
    await p.page.getByRole("button", { name: "Создать проект" }).click();
    await p.page.keyboard.type("Сайт");
    await p.page.keyboard.press("Enter");
    await pick(p, "messenger");
    const bounds = () => p.callsOf("browser_set_bounds").map((c) => c.args);
    await until(() => p.callsOf("browser_open")[0], "browser_open");
    await p.page.getByRole("button", { name: "Действия с проектом" }).click();
    await until(() => bounds().at(-1)?.visible === false, "the hide under the menu");
    await p.page.keyboard.press("Escape");
    await until(() => bounds().at(-1)?.visible === true, "the tab shown again");
    expect(await p.page.getByRole("menu").count()).toBe(0);
    p.assertClean();
    await p.context.close();
  });

  test("a failed open shows the reason", async () => {
    const p = await openWorkspace({
      handlers: {
        browser_open: () => {
          throw "нет сети";
        },
      },
    });
    await pick(p, "id");
    await p.page.getByText("Не удалось открыть ID: нет сети").waitFor();
    p.assertClean();
    await p.context.close();
  });
});
