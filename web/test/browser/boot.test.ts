// Boot against the fake shell: the profile check, the start failure, the
// plain-browser start and the choice of root page.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const rootText = (p: { page: import("playwright-core").Page }) => p.page.locator("#root").innerText();

describe("boot", () => {
  test("the workspace after one deployment_bootstrap; the first mode is sent at once", async () => {
    const p = await harness.open("", WORKSPACE);
    await p.page.locator(".workspace").waitFor();
    expect(p.callsOf("deployment_bootstrap")).toEqual([{ cmd: "deployment_bootstrap", args: {} }]);
    expect(p.callsOf("window_set_mode")).toEqual([{ cmd: "window_set_mode", args: { mode: "workspace" } }]);
    expect(await p.page.evaluate(() => Object.keys(window.zendrikDesktop ?? {}).length)).toBe(209);
    expect(await p.page.evaluate(() => document.documentElement.dataset.platform)).toBe("linux");
    p.assertClean();
    await p.context.close();
  });

  test.each([
    ["an unknown edition", () => ({ edition: "x" }), "Zendrik не удалось запустить: Некорректный профиль поставки"],
    ["no edition", () => ({}), "Zendrik не удалось запустить: Некорректный профиль поставки"],
    [
      "a rejection",
      () => {
        throw "boom";
      },
      // A bare word is no sentence: the common one, the word below it.
      "Zendrik не удалось запустить: Не удалось выполнить действие. Повторите попытку; если ошибка повторится, перезапустите приложение. Код ошибки: boom",
    ],
  ])("%s stops the start", async (_name, handler, text) => {
    const p = await harness.open("", { ...WORKSPACE, handlers: { deployment_bootstrap: handler } });
    await until(async () => (await rootText(p)) === text, `the failure text, got ${await rootText(p)}`);
    expect(await p.page.locator(".workspace").count()).toBe(0);
    p.assertClean();
    await p.context.close();
  });

  test("a refused window mode is neither shown nor reported", async () => {
    const p = await harness.open("", {
      ...WORKSPACE,
      handlers: {
        window_set_mode: () => {
          throw "no window";
        },
      },
    });
    await p.page.locator(".workspace").waitFor();
    await p.page.waitForTimeout(200);
    expect(p.callsOf("webview_error_log")).toEqual([]);
    p.assertClean();
    await p.context.close();
  });

  test("in a plain browser: no bridge, no invoke, the workspace all the same", async () => {
    const p = await harness.open("", { ...WORKSPACE, fake: false });
    await p.page.locator(".workspace").waitFor();
    expect(await p.page.evaluate(() => "zendrikDesktop" in window)).toBe(false);
    expect(p.calls).toEqual([]);
    p.assertClean();
    await p.context.close();
  });

  test("a loopback designEditor URL selects the host frame", async () => {
    const p = await harness.open("?designEditor=" + encodeURIComponent("http://127.0.0.1:1/"), WORKSPACE);
    const frame = p.page.locator("iframe.design-host__frame");
    await frame.waitFor({ state: "attached" });
    expect(await frame.getAttribute("src")).toBe("http://127.0.0.1:1/");
    expect(await frame.getAttribute("title")).toBe("Zendrik Design");
    expect(await frame.getAttribute("allow")).toContain("clipboard-read");
    expect(await p.page.title()).toBe("Zendrik Design");
    expect(await p.page.locator(".workspace").count()).toBe(0);
    p.assertClean(/./); // the unreachable frame may log its own failure
    await p.context.close();
  });

  test.each(["https://example.com/", "http://127.0.0.2/", "http://localhost.example.com/", "javascript:alert(1)"])(
    "designEditor %s selects the app",
    async (url) => {
      const p = await harness.open("?designEditor=" + encodeURIComponent(url), WORKSPACE);
      await p.page.locator(".workspace").waitFor();
      expect(await p.page.locator("iframe").count()).toBe(0);
      p.assertClean();
      await p.context.close();
    },
  );
});
