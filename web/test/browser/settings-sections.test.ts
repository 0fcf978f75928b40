// The settings sections that load on demand ("Код", "Персонализация и
// память", "Возможности", "Разработчик"), Ctrl+B over the section list,
// what reaches the system at start, the notification permission asked once
// the workspace shows, and the test notification.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE, type FakePage, type Handler, type PageOptions } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const GRANTED = "plugin:notification|is_permission_granted";
const REQUEST = "plugin:notification|request_permission";
const NOTIFY = "plugin:notification|notify";

const stored = (p: FakePage) => p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") ?? "{}"));
const row = (p: FakePage, label: string) => p.page.locator(".settings-row", { has: p.page.getByText(label, { exact: true }) });
const chunkLoaded = (p: FakePage, name: string) =>
  p.page.evaluate((n) => performance.getEntriesByType("resource").some((e) => new RegExp(`/assets/${n}-[^/]*\\.js$`).test(e.name)), name);

// A page whose stored settings are `settings` before the first load.
function withSettings(settings: object): PageOptions["beforeLoad"] {
  return (page) =>
    page.addInitScript((record) => {
      if (sessionStorage.getItem("settings.seeded") !== null) return;
      sessionStorage.setItem("settings.seeded", "1");
      localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify(record));
    }, settings);
}

async function openSettings(handlers: Record<string, Handler> = {}, options: PageOptions = {}): Promise<FakePage> {
  const p = await harness.open("", { ...WORKSPACE, ...options, handlers: { desktop_settings_get: () => ({}), ...handlers } });
  await p.page.locator('.sidebar [data-view="settings"]').click();
  await p.page.locator(".settings-view").waitFor();
  return p;
}

async function showSection(p: FakePage, section: string): Promise<void> {
  await p.page.locator(`.settings-view__sections [data-section="${section}"]`).click();
  await p.page.locator(`.settings-view__section[data-section="${section}"] h2`).first().waitFor();
}

describe("sections", () => {
  test("each section's chunk loads only when it is opened", async () => {
    const p = await openSettings();
    for (const name of ["Code", "Personal", "Capabilities", "About"]) expect(await chunkLoaded(p, name)).toBe(false);
    await showSection(p, "code");
    expect(await chunkLoaded(p, "Code")).toBe(true);
    expect(await chunkLoaded(p, "About")).toBe(false);
    p.assertClean();
    await p.context.close();
  });

  test("Код: the font, size, wrap and ligatures reach the page at once; the pull-request switches are only stored", async () => {
    const p = await openSettings();
    await showSection(p, "code");
    const root = () =>
      p.page.evaluate(() => {
        const r = document.documentElement;
        return {
          font: r.style.getPropertyValue("--code-font"),
          size: r.style.getPropertyValue("--code-font-size"),
          wrap: r.hasAttribute("data-code-wrap"),
          noLigatures: r.hasAttribute("data-code-no-ligatures"),
        };
      });
    await p.page.getByLabel("Шрифт кода").selectOption("Fira Code");
    await p.page.getByLabel("Размер шрифта").fill("16");
    await row(p, "Переносить длинные строки").getByRole("switch").click();
    await row(p, "Лигатуры").getByRole("switch").click();
    await until(async () => (await root()).noLigatures, "ligatures off");
    expect(await root()).toEqual({
      font: "'Fira Code', 'Geist Mono', 'JetBrains Mono', 'SF Mono', ui-monospace, Menlo, monospace",
      size: "16px",
      wrap: true,
      noLigatures: true,
    });
    // A size out of range is not taken, and leaving the field shows the kept one.
    await p.page.getByLabel("Размер шрифта").fill("99");
    await p.page.getByLabel("Размер шрифта").blur();
    expect(await p.page.getByLabel("Размер шрифта").inputValue()).toBe("16");
    for (const label of ["Готовить pull request", "Следить за проверками и ревью", "Архивировать после merge"]) {
      await row(p, label).getByRole("switch").click();
    }
    await row(p, "Классификация состояний").getByRole("switch").click();
    await p.page.getByLabel("Тёмное оформление").selectOption("zendrik-light");
    await until(async () => (await stored(p)).code.darkTheme === "zendrik-light", "the dark theme stored");
    expect((await stored(p)).code).toMatchObject({
      fontFamily: "Fira Code",
      fontSize: 16,
      wrap: true,
      ligatures: false,
      classifySessions: false,
      autoPullRequests: true,
      autofixPullRequests: true,
      autoArchive: true,
    });
    p.assertClean();
    await p.context.close();
  });

  test("Персонализация и память: the work choice, and the instructions edited, cancelled and cleared", async () => {
    const p = await openSettings();
    await showSection(p, "personal");
    await p.page.getByLabel("Чем вы занимаетесь?").selectOption("Дизайн");
    const shown = p.page.locator(".settings-instructions");
    expect(await shown.innerText()).toBe("Пока пусто");
    expect(await p.page.getByRole("button", { name: "Очистить" }).isDisabled()).toBe(true);

    await p.page.getByRole("button", { name: "Изменить" }).click();
    const editor = p.page.getByLabel("Инструкции для Zendrik");
    await until(() => editor.evaluate((e) => e === document.activeElement), "the editor focused");
    expect(await editor.getAttribute("placeholder")).toBe("Например: отвечай коротко и по делу");
    await editor.fill("Отвечай коротко");
    await p.page.getByRole("button", { name: "Отмена" }).click();
    expect(await shown.innerText()).toBe("Пока пусто");

    await p.page.getByRole("button", { name: "Изменить" }).click();
    await editor.fill("Отвечай коротко\nи по делу");
    await p.page.getByRole("button", { name: "Сохранить" }).click();
    await until(async () => (await shown.innerText()).startsWith("Отвечай коротко"), "the instructions shown");
    expect((await stored(p)).profile).toMatchObject({ work: "Дизайн", instructions: "Отвечай коротко\nи по делу" });

    await p.page.getByRole("button", { name: "Очистить" }).click();
    await until(async () => (await shown.innerText()) === "Пока пусто", "emptied");
    expect((await stored(p)).profile.instructions).toBe("");
    p.assertClean();
    await p.context.close();
  });

  test("Возможности: each switch writes its path; Design upload follows Design sync", async () => {
    const p = await openSettings();
    await showSection(p, "capabilities");
    const upload = row(p, "Отправлять изменения Design при подключении").getByRole("switch");
    expect(await upload.isEnabled()).toBe(true);
    const flips: [string, string][] = [
      ["Сохранять историю чатов", "capabilities.chatMemory"],
      ["Облачные модели", "capabilities.networkAccess"],
      ["Только на этом устройстве", "privacy.localStorageOnly"],
      ["Синхронизация Notes", "sync.notes"],
      ["Синхронизация Draw", "sync.draw"],
      ["Синхронизация Design", "design.syncEnabled"],
    ];
    for (const [label] of flips) await row(p, label).getByRole("switch").click();
    await until(() => upload.isDisabled(), "upload unavailable without Design sync");
    const record = await stored(p);
    const at = (path: string) => path.split(".").reduce((v, k) => v[k], record);
    expect(flips.map(([, path]) => [path, at(path)])).toEqual([
      ["capabilities.chatMemory", false],
      ["capabilities.networkAccess", true],
      ["privacy.localStorageOnly", true],
      ["sync.notes", false],
      ["sync.draw", false],
      ["design.syncEnabled", false],
    ]);
    p.assertClean();
    await p.context.close();
  });

  test("Разработчик: the version from the app plug-in; both folders open, a refusal shows as a toast", async () => {
    const p = await openSettings({
      "plugin:app|version": () => "1.4.2",
      desktop_logs_open: () => null,
      desktop_data_folder_open: () => {
        throw "нет папки";
      },
    });
    await showSection(p, "developer");
    await until(async () => (await p.page.locator("[data-version]").innerText()) === "v1.4.2", "the version");
    expect(await row(p, "Логи приложения").innerText()).toContain("Открыть папку с диагностикой Zendrik Desktop.");
    await row(p, "Логи приложения").getByRole("button", { name: "Открыть" }).click();
    await until(() => p.callsOf("desktop_logs_open").length === 1, "the logs opened");
    await row(p, "Папка данных").getByRole("button", { name: "Открыть" }).click();
    await p.page.locator(".toast").waitFor();
    expect(await p.page.locator(".toast p").innerText()).toBe("нет папки");
    expect(p.callsOf("desktop_data_folder_open")).toHaveLength(1);
    p.assertClean();
    await p.context.close();
  });

  test("Ctrl+B in settings toggles the section list, not the sidebar; outside it toggles the sidebar", async () => {
    const p = await openSettings();
    const list = p.page.locator(".settings-view__sections");
    const sidebar = () => p.page.locator(".workspace").getAttribute("data-sidebar");
    await p.page.keyboard.press("Control+b");
    await until(async () => (await list.count()) === 0, "the list hidden");
    expect(await sidebar()).toBe("collapsed");
    await p.page.keyboard.press("Control+b");
    await list.waitFor();
    // Inside editable text the key is the text's own.
    await showSection(p, "code");
    await p.page.getByLabel("Размер шрифта").focus();
    await p.page.keyboard.press("Control+b");
    expect(await list.count()).toBe(1);
    await p.page.locator('.settings-view__sections [data-section="code"]').focus();
    await p.page.keyboard.press("Control+n");
    await until(async () => (await p.page.locator(".workspace__view").getAttribute("data-view")) === "chat", "back in a chat");
    expect(await sidebar()).toBe("open");
    await p.page.keyboard.press("Control+b");
    await until(async () => (await sidebar()) === "collapsed", "the sidebar collapsed");
    p.assertClean();
    await p.context.close();
  });
});

describe("at start", () => {
  test("the dock icon, both shortcuts and keep-awake are sent with the stored values", async () => {
    const p = await harness.open("", {
      ...WORKSPACE,
      handlers: { set_dock_icon: () => null, desktop_shortcuts_set: () => null, desktop_keep_awake_set: (a) => a.enabled },
      beforeLoad: withSettings({
        dockIcon: "tikku",
        desktop: { quickAccessShortcut: "CommandOrControl+Alt+Space", voiceShortcut: "CommandOrControl+Shift+V", keepAwake: true },
      }),
    });
    await until(() => p.callsOf("desktop_keep_awake_set").length === 1, "keep-awake sent");
    await until(() => p.callsOf("desktop_shortcuts_set").length === 1, "shortcuts sent");
    expect(p.callsOf("set_dock_icon").map((c) => c.args)).toEqual([{ icon: "tikku" }]);
    expect(p.callsOf("desktop_shortcuts_set")[0].args).toEqual({
      payload: { quickAccessShortcut: "CommandOrControl+Alt+Space", voiceShortcut: "CommandOrControl+Shift+V" },
    });
    expect(p.callsOf("desktop_keep_awake_set")[0].args).toEqual({ enabled: true });
    expect((await stored(p)).desktop.keepAwake).toBe(true);
    p.assertClean();
    await p.context.close();
  });

  test("keep-awake refused at start shows its texts and is stored off", async () => {
    const p = await harness.open("", {
      ...WORKSPACE,
      handlers: { desktop_keep_awake_set: () => false },
      beforeLoad: withSettings({ desktop: { keepAwake: true } }),
    });
    await p.page.locator(".toast").waitFor();
    expect(await p.page.locator(".toast strong").innerText()).toBe("Не удалось изменить защиту от сна.");
    expect(await p.page.locator(".toast p").innerText()).toBe("ОС не подтвердила изменение защиты от сна.");
    await until(async () => (await stored(p)).desktop.keepAwake === false, "stored off");
    p.assertClean();
    await p.context.close();
  });
});

describe("notification permission and the test notification", () => {
  test.each([
    ["granted: asked once, never requested", true, true, [GRANTED]],
    ["missing: requested once", false, true, [GRANTED, REQUEST]],
    ["the setting off: not asked", false, false, []],
  ])("when the workspace shows, %s", async (_name, granted, enabled, expected) => {
    const p = await harness.open("", {
      ...WORKSPACE,
      handlers: { [GRANTED]: () => granted, [REQUEST]: () => "granted" },
      beforeLoad: withSettings({ notifications: { responseComplete: enabled } }),
    });
    await p.page.locator(".workspace").waitFor();
    // Leaving the workspace view and coming back asks nothing again.
    await p.page.locator('.sidebar [data-view="settings"]').click();
    await p.page.locator(".settings-view").waitFor();
    await p.page.keyboard.press("Control+n");
    await until(() => p.callsOf("desktop_keep_awake_set").length === 1, "the start calls done");
    if (expected.length) await until(() => p.callsOf(expected.at(-1)!).length === 1, "the last permission call");
    expect(p.calls.filter((c) => c.cmd === GRANTED || c.cmd === REQUEST).map((c) => c.cmd)).toEqual(expected);
    p.assertClean();
    await p.context.close();
  });

  test("Тестовое уведомление: sent with the sound; without permission the reason shows as a toast", async () => {
    let granted = true;
    const p = await openSettings({ [GRANTED]: () => granted, [REQUEST]: () => "denied", [NOTIFY]: () => null });
    const button = p.page.getByRole("button", { name: "Тестовое уведомление" });
    await button.click();
    await until(() => p.callsOf(NOTIFY).length === 1, "the notification");
    expect(p.callsOf(NOTIFY)[0].args).toEqual({
      options: { title: "Zendrik", body: "Тестовое уведомление со звуком.", sound: "Notification.wav" },
    });
    await until(() => button.isEnabled(), "the button usable again");
    granted = false;
    await button.click();
    await p.page.locator(".toast").waitFor();
    expect(await p.page.locator(".toast p").innerText()).toBe("Разрешите уведомления Zendrik Desktop в настройках ОС.");
    expect(p.callsOf(NOTIFY)).toHaveLength(1);
    p.assertClean();
    await p.context.close();
  });

  test("Тестовое уведомление outside the shell says where it works", async () => {
    const p = await harness.open("", { ...WORKSPACE, fake: false });
    await p.page.locator('.sidebar [data-view="settings"]').click();
    await p.page.getByRole("button", { name: "Тестовое уведомление" }).click();
    await p.page.locator(".toast").waitFor();
    expect(await p.page.locator(".toast p").innerText()).toBe("Проверка доступна в установленном приложении.");
    p.assertClean();
    await p.context.close();
  });
});
