// The settings view against the fake shell: switches bound to the system
// show only what it confirmed, keep-awake's refusals and its texts, the
// shortcut lists, and the "system" theme following the colour scheme.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const stored = (p: FakePage) => p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") ?? "{}"));
const mode = (p: FakePage) => p.page.evaluate(() => document.documentElement.dataset.mode);

async function openSection(handlers: Record<string, Handler>, section: "general" | "application"): Promise<FakePage> {
  const p = await harness.open("", { ...WORKSPACE, handlers: { desktop_settings_get: () => ({}), ...handlers } });
  await p.page.locator('.sidebar [data-view="settings"]').click();
  await p.page.locator(`.settings-view__sections [data-section="${section}"]`).click();
  await p.page.locator(`.settings-view__section[data-section="${section}"]`).waitFor();
  return p;
}

const row = (p: FakePage, label: string | RegExp) => p.page.locator(".settings-row", { has: p.page.getByText(label, { exact: true }) });

describe("settings", () => {
  test("opening sends the stored start and tray values, then keeps what the system reports", async () => {
    const p = await openSection(
      {
        desktop_launch_at_login_set: (a) => a.enabled,
        desktop_menu_bar_set: (a) => a.enabled,
        desktop_settings_get: () => ({ launchAtLogin: true, menuBar: false }),
      },
      "application",
    );
    await until(async () => (await stored(p)).desktop?.launchAtLogin === true, "the reported start value");
    expect(p.callsOf("desktop_launch_at_login_set")[0].args).toEqual({ enabled: false });
    expect(p.callsOf("desktop_menu_bar_set")[0].args).toEqual({ enabled: true });
    expect((await stored(p)).desktop.menuBar).toBe(false);
    expect(await row(p, "Запуск при входе").getByRole("switch").isChecked()).toBe(true);
    expect(await row(p, "Запуск при входе").innerText()).toContain("Автоматически запускать Zendrik Desktop после входа в Linux.");
    p.assertClean();
    await p.context.close();
  });

  test("a failing native call sets its switch back", async () => {
    const p = await openSection(
      {
        desktop_launch_at_login_set: (a) => {
          if (a.enabled === true) throw "system: autostart folder is read-only";
          return false;
        },
        desktop_menu_bar_set: (a) => a.enabled,
      },
      "application",
    );
    const launch = row(p, "Запуск при входе").getByRole("switch");
    await until(() => p.callsOf("desktop_settings_get").length === 1, "the opening's sync");
    await launch.click();
    await until(() => p.callsOf("desktop_launch_at_login_set").some((c) => c.args.enabled === true), "the call");
    await until(async () => !(await launch.isChecked()), "the switch set back");
    expect((await stored(p)).desktop.launchAtLogin).toBe(false);
    p.assertClean();
    await p.context.close();
  });

  test.each([
    ["an unconfirmed answer", () => false, "ОС не подтвердила изменение защиты от сна."],
    [
      "a refusal",
      () => {
        throw "system: systemd-inhibit is missing";
      },
      // The native kind's sentence, and the system's words below it.
      "Приложению не удалось выполнить действие. Повторите попытку или перезапустите приложение. Подробности: systemd-inhibit is missing",
    ],
  ])("keep-awake: %s switches it back off with its text", async (_name, answer, text) => {
    const p = await openSection({ desktop_keep_awake_set: (a) => (a.enabled === true ? answer() : false) }, "application");
    const awake = row(p, "Не переводить Linux в сон").getByRole("switch");
    await awake.click();
    await p.page.locator(".toast").waitFor();
    expect(await p.page.locator(".toast strong").innerText()).toBe("Не удалось изменить защиту от сна.");
    expect(await p.page.locator(".toast p").innerText()).toBe(text);
    await until(async () => !(await awake.isChecked()) && (await awake.isEnabled()), "the switch off and usable");
    expect((await stored(p)).desktop.keepAwake).toBe(false);
    p.assertClean();
    await p.context.close();
  });

  test("keep-awake calls run one after the other, the switch disabled meanwhile", async () => {
    let release: () => void = () => {};
    const p = await openSection(
      { desktop_keep_awake_set: (a) => new Promise((r) => (release = () => r(a.enabled))) },
      "application",
    );
    const awake = row(p, "Не переводить Linux в сон").getByRole("switch");
    // The stored flag goes out at start first.
    await until(() => p.callsOf("desktop_keep_awake_set").length === 1, "the start call");
    await awake.click();
    release();
    await until(() => p.callsOf("desktop_keep_awake_set").length === 2, "the switch's call after it");
    expect(await awake.isDisabled()).toBe(true);
    release();
    await until(async () => (await awake.isEnabled()) && (await awake.isChecked()), "confirmed on");
    expect(p.callsOf("desktop_keep_awake_set").map((c) => c.args)).toEqual([{ enabled: false }, { enabled: true }]);
    p.assertClean();
    await p.context.close();
  });

  test("each shortcut list leaves out the other's value; a refusal's text shows under it and the choice stays", async () => {
    const p = await openSection(
      {
        desktop_shortcuts_set: (a) => {
          const payload = a.payload as Record<string, string>;
          if (payload.voiceShortcut === "CommandOrControl+Alt+V") throw "Сочетание занято другой программой";
          return null;
        },
      },
      "application",
    );
    const options = (which: string) =>
      p.page.locator(`select[data-shortcut="${which}"] option`).evaluateAll((os) => os.map((o) => (o as HTMLOptionElement).value));
    await p.page.locator('select[data-shortcut="voice"]').selectOption("CommandOrControl+Shift+V");
    await until(async () => !(await options("quick")).includes("CommandOrControl+Shift+V"), "the quick list without it");
    expect(await options("voice")).not.toContain("CommandOrControl+Shift+Space");
    expect(await options("voice")).toContain("none");
    expect(await options("quick")).toContain("none");
    await p.page.locator('select[data-shortcut="voice"]').selectOption("CommandOrControl+Alt+V");
    await row(p, "Голосовой ввод").locator(".form-error").waitFor();
    expect(await row(p, "Голосовой ввод").locator(".form-error").innerText()).toBe("Сочетание занято другой программой");
    expect((await stored(p)).desktop.voiceShortcut).toBe("CommandOrControl+Shift+V");
    expect(await p.page.locator('select[data-shortcut="voice"]').inputValue()).toBe("CommandOrControl+Shift+V");
    p.assertClean();
    await p.context.close();
  });

  test("the system theme follows the colour scheme without a reload; a fixed one does not", async () => {
    const p = await openSection({}, "general");
    await p.page.emulateMedia({ colorScheme: "dark" });
    await until(async () => (await mode(p)) === "advanced", "dark");
    await p.page.emulateMedia({ colorScheme: "light" });
    await until(async () => (await mode(p)) === "simple", "light");
    await row(p, "Внешний вид").locator("select").selectOption("dark");
    await until(async () => (await mode(p)) === "advanced", "fixed dark");
    await p.page.emulateMedia({ colorScheme: "light" });
    await p.page.emulateMedia({ colorScheme: "dark" });
    await p.page.emulateMedia({ colorScheme: "light" });
    expect(await mode(p)).toBe("advanced");
    expect((await stored(p)).appearance).toBe("dark");
    p.assertClean();
    await p.context.close();
  });

  test("Пройти снова opens setup", async () => {
    const p = await openSection({}, "general");
    await p.page.locator("button", { hasText: "Пройти снова" }).click();
    await until(async () => (await p.page.locator(".app-step").getAttribute("data-step")) === "setup", "setup");
    await p.page.getByRole("heading", { name: "Выберите оформление" }).waitFor();
    p.assertClean();
    await p.context.close();
  });
});
