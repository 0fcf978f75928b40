// The frame's own behaviour in the page: the context menu, error reporting
// and the error boundary, and the tray-feed timer.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

describe("context menu", () => {
  const RU = { undo: "Отменить", redo: "Повторить", cut: "Вырезать", copy: "Скопировать", paste: "Вставить", select_all: "Выбрать всё" };
  const EN = { undo: "Undo", redo: "Redo", cut: "Cut", copy: "Copy", paste: "Paste", select_all: "Select All" };

  test.each([
    ["ru", RU],
    ["en", EN],
  ])("targets and labels (%s)", async (language, labels) => {
    const p = await harness.open("", {
      ...WORKSPACE,
      beforeLoad: (page) =>
        page.addInitScript((lang) => {
          localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: lang } }));
        }, language),
    });
    await p.page.locator(".workspace").waitFor();
    await p.page.evaluate(() => {
      const box = document.createElement("div");
      box.id = "probe";
      box.innerHTML =
        '<textarea id="ta">текст</textarea><input id="ro" readonly value="только чтение"><input id="cb" type="checkbox">' +
        '<p id="plain">Простой текст абзаца</p><p id="sel">Выделенный текст</p>';
      document.body.append(box);
    });
    const menus = async (selector: string, select = false) => {
      const before = p.callsOf("show_edit_menu").length;
      if (select) {
        await p.page.evaluate((s) => {
          const range = document.createRange();
          range.selectNodeContents(document.querySelector(s)!);
          getSelection()!.removeAllRanges();
          getSelection()!.addRange(range);
        }, selector);
      } else {
        await p.page.evaluate(() => getSelection()!.removeAllRanges());
      }
      await p.page.click(selector, { button: "right" });
      await p.page.waitForTimeout(50);
      return p.callsOf("show_edit_menu").slice(before).map((c) => c.args);
    };
    expect(await menus("#ta")).toEqual([{ editable: true, labels }]);
    expect(await p.page.evaluate(() => document.activeElement?.id)).toBe("ta");
    expect(await menus("#ro")).toEqual([{ editable: false, labels }]);
    expect(await menus("#cb")).toEqual([]);
    expect(await menus("#plain")).toEqual([]);
    expect(await menus("#sel", true)).toEqual([{ editable: false, labels }]);
    p.assertClean();
    await p.context.close();
  });
});

describe("errors", () => {
  test("a render failure shows the boundary, is reported once, and Продолжить renders again", async () => {
    const p = await harness.open("", {
      ...WORKSPACE,
      beforeLoad: (page) =>
        page.addInitScript(() => {
          // The workspace reads the window's width while it renders.
          const w = window as unknown as { failRender: boolean };
          w.failRender = true;
          const real = Object.getOwnPropertyDescriptor(window, "innerWidth")!.get!;
          Object.defineProperty(window, "innerWidth", {
            configurable: true,
            get() {
              if (w.failRender) throw new Error("render boom");
              return real.call(window);
            },
          });
        }),
    });
    const boundary = p.page.locator(".error-boundary");
    await boundary.waitFor();
    expect(await boundary.locator("h2").innerText()).toBe("Что-то пошло не так");
    expect(await boundary.locator(".error-boundary__message").innerText()).toBe("render boom");
    expect(await boundary.locator(".error-boundary__note").innerText()).toBe(
      "Подробности записаны в файл webview-errors.log — Настройки → Логи → «Открыть папку логов».",
    );
    const reports = p.callsOf("webview_error_log").map((c) => String(c.args.message));
    expect(reports.length).toBe(1);
    expect(reports[0]).toMatch(/^\[render workspace\n[^\n]+\n[^\n]+\n[^\n]+\] Error: render boom\n/);
    await p.page.evaluate(() => ((window as unknown as { failRender: boolean }).failRender = false));
    await p.page.getByRole("button", { name: "Продолжить" }).click();
    await p.page.locator(".workspace").waitFor();
    expect(p.callsOf("webview_error_log").length).toBe(1);
    p.assertClean();
    await p.context.close();
  });

  test("60 uncaught errors give 50 reports", async () => {
    const p = await harness.open("", WORKSPACE);
    await p.page.locator(".workspace").waitFor();
    await p.page.evaluate(() => {
      for (let i = 0; i < 60; i++) setTimeout(() => { throw new TypeError(`fault ${i}`); });
    });
    await until(() => p.pageErrors.length >= 60, "60 page errors");
    await p.page.waitForTimeout(200);
    const reports = p.callsOf("webview_error_log").map((c) => String(c.args.message));
    expect(reports.length).toBe(50);
    expect(reports[0]).toMatch(/^\[window\] TypeError: fault 0\n/);
    p.assertClean(/^fault \d+$/);
    await p.context.close();
  });

  test("a rejecting error log does not loop", async () => {
    const p = await harness.open("", {
      ...WORKSPACE,
      handlers: {
        webview_error_log: () => {
          throw "log refused";
        },
      },
    });
    await p.page.locator(".workspace").waitFor();
    await p.page.evaluate(() => {
      void Promise.reject(new Error("lost"));
    });
    await until(() => p.callsOf("webview_error_log").length >= 1, "the report");
    await p.page.waitForTimeout(300);
    expect(p.callsOf("webview_error_log").map((c) => String(c.args.message).split("\n")[0])).toEqual(["[promise] Error: lost"]);
    p.assertClean(/^lost$/);
    await p.context.close();
  });
});

describe("tray feed", () => {
  test("every 10 s on the workspace, once more after a tray action, never after leaving", async () => {
    const p = await harness.open("", { ...WORKSPACE, clock: "paused" });
    // Under the paused page clock the page's own timers only run when the
    // test moves it.
    const shows = async (selector: string) => {
      await until(async () => {
        await p.page.clock.runFor(20);
        return (await p.page.locator(selector).count()) > 0;
      }, selector);
    };
    await shows(".workspace");
    const feeds = () => p.callsOf("tray_update").length;
    await until(() => p.callsOf("plugin:event|listen").some((c) => c.args.event === "tray-action"), "the tray-action listen");
    // The feed starts with the workspace state, which can come before the
    // lazily loaded workspace shows while the polls above move the fake
    // clock; so the first run is looked for in 200 ms steps, at most 10 s
    // after the listen, and the next one comes 10 s after it. A run reaches
    // this test a moment after the page made it, so the steps may overshoot
    // it: the second run is not due 8 s on, and is there 12 s on.
    expect(feeds()).toBe(0);
    let waited = 0;
    while (feeds() === 0 && waited < 10_000) {
      await p.page.clock.runFor(200);
      waited += 200;
    }
    await until(() => feeds() === 1, "the first run");
    await p.page.clock.runFor(8_000);
    expect(feeds()).toBe(1);
    await p.page.clock.runFor(4_000);
    await until(() => feeds() === 2, "the second run");
    await p.page.clock.runFor(10_000);
    await until(() => feeds() === 3, "two more runs");
    expect(await p.emit("tray-action", { action: "start" })).toBe(1);
    await until(() => feeds() === 4, "the run after the action");
    // The runtime's feed: nothing answers at the runtime's address here.
    expect(p.callsOf("tray_update")[0].args).toMatchObject({ state: { running: false, loadedModel: null, models: [] } });
    expect((p.callsOf("tray_update")[0].args.state as { labels: Record<string, string> }).labels.running).toBe("Runtime работает");
    // A render failure replaces the workspace with the boundary: it is left.
    // (The workspace reads the root's platform mark on every render.)
    await p.page.evaluate(() => {
      Object.defineProperty(document.documentElement, "dataset", {
        configurable: true,
        get() {
          throw new Error("leave");
        },
      });
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "b", code: "KeyB", ctrlKey: true }));
    });
    await shows(".error-boundary");
    await until(() => p.callsOf("plugin:event|unlisten").length >= 1, "the tray-action unlisten");
    await p.page.clock.runFor(60_000);
    await p.page.waitForTimeout(100);
    expect(feeds()).toBe(4);
    await p.context.close();
  });

  test("not on the design host page", async () => {
    const p = await harness.open("?designEditor=" + encodeURIComponent("http://localhost:1/"), { ...WORKSPACE, clock: true });
    await p.page.locator("iframe").waitFor({ state: "attached" });
    await p.page.clock.runFor(30_000);
    expect(p.callsOf("tray_update")).toEqual([]);
    await p.context.close();
  });
});
