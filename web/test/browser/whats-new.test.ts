// What's new in the page against the fake shell: the release dialog after
// the running version is known (under the page clock), the notification
// centre's update entries, and the release video player in Chromium's own
// media stack (played from a blob of the fetched bytes, full screen refused
// into the expanded dialog, the volume kept for the next video).
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { BrowserHarness, until, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const VERSION = "plugin:app|version";
const MARK_KEY = "zendrik-desktop.whats-new.v1";
const SETTINGS_KEY = "zendrik_desktop_settings_v1";
const USER = { id: "u-1", email: "ada@example.test" };
const DIALOG = '.whats-new[role="dialog"]';

interface Options {
  version?: Handler;
  mark?: string;
  language?: "en";
  clock?: "paused";
  refuseFullscreen?: boolean;
  beforeLoad?: (page: Page) => Promise<unknown>;
}

async function open(options: Options): Promise<FakePage> {
  const p = await harness.open("", {
    state: { step: "workspace", user: USER },
    clock: options.clock,
    handlers: { [VERSION]: options.version ?? (() => "0.0.16") },
    beforeLoad: async (page) => {
      await options.beforeLoad?.(page);
      await page.addInitScript(
        ([markKey, mark, settingsKey, language, refuse]) => {
          if (refuse) Element.prototype.requestFullscreen = () => Promise.reject(new TypeError("Full screen is not allowed"));
          if (sessionStorage.getItem("whats-new.seeded") !== null) return;
          sessionStorage.setItem("whats-new.seeded", "1");
          // No mark given: a profile whose notes were never shown (the
          // harness's seed marks the running release's as shown).
          if (mark) localStorage.setItem(markKey, mark);
          else localStorage.removeItem(markKey);
          if (language) localStorage.setItem(settingsKey, JSON.stringify({ general: { language } }));
        },
        [MARK_KEY, options.mark ?? null, SETTINGS_KEY, options.language ?? null, options.refuseFullscreen ?? false] as const,
      );
    },
  });
  return p;
}

const mark = (p: FakePage) => p.page.evaluate((key) => localStorage.getItem(key), MARK_KEY);
const dialogCount = (p: FakePage) => p.page.locator(DIALOG).count();

// Under the paused page clock the page's timers only run when the test
// moves it.
async function shown(p: FakePage, selector: string): Promise<void> {
  await until(async () => {
    await p.page.clock.runFor(20);
    return (await p.page.locator(selector).count()) > 0;
  }, selector);
}

async function openCentre(p: FakePage): Promise<void> {
  await p.page.getByRole("button", { name: "Уведомления" }).click();
  await p.page.locator(".notification-centre").waitFor();
}

describe("the release dialog", () => {
  test("opens 900 ms after the version answers and writes the mark then; once; a reload keeps it closed; another mark opens it", async () => {
    let answer: (version: string) => void = () => {};
    const p = await open({ clock: "paused", mark: "0.0.15@2026-10-20", version: () => new Promise<string>((r) => (answer = r)) });
    await shown(p, '.sidebar [aria-label="Уведомления"]');
    await until(() => p.callsOf(VERSION).length > 0, "the version asked");
    // The centre lists the releases once the page has the version: from
    // then on the dialog's wait runs on the page clock alone.
    await openCentre(p);
    answer("v0.0.16-beta");
    await until(async () => (await p.page.locator('.notification-centre [data-id="release:0.0.16"]').count()) === 1, "the version known");
    await p.page.keyboard.press("Escape");
    await p.page.clock.runFor(800);
    expect(await dialogCount(p)).toBe(0);
    expect(await mark(p)).toBe("0.0.15@2026-10-20");
    await p.page.clock.runFor(100);
    await until(async () => (await dialogCount(p)) === 1, "the dialog");
    expect(await mark(p)).toBe("0.0.16@2026-10-21");
    const dialog = p.page.locator(DIALOG);
    expect(await dialog.getAttribute("data-no-translate")).toBe("");
    expect(await dialog.innerText()).toContain("Что нового в Zendrik");
    expect(await dialog.innerText()).toContain("Обновление · v0.0.16");
    expect(await dialog.locator("li strong").allInnerTexts()).toEqual(["Аккаунты не пересекаются", "Вход и регистрация", "Навыки и плагины"]);

    // "Все изменения" lists every release, the running one marked; "Назад"
    // returns.
    await dialog.getByRole("button", { name: "Все изменения" }).click();
    await until(async () => (await dialog.locator(".whats-new__release").count()) === 2, "all changes");
    expect(await dialog.locator(".whats-new__release h3").allTextContents()).toEqual(["v0.0.16эта версия", "v0.0.15"]);
    expect(await dialog.locator(".whats-new__release").first().locator("li").count()).toBe(6);
    await dialog.getByRole("button", { name: "Назад" }).click();
    await dialog.getByText("Навыки и плагины").waitFor();

    await p.page.keyboard.press("Escape");
    await until(async () => (await dialogCount(p)) === 0, "closed by Escape");
    await p.page.clock.runFor(5_000);
    expect(await dialogCount(p)).toBe(0);

    await p.page.reload();
    await shown(p, '.sidebar [aria-label="Уведомления"]');
    await until(() => p.callsOf(VERSION).length > 1, "the version asked again");
    answer("0.0.16");
    await p.page.clock.runFor(3_000);
    expect(await dialogCount(p)).toBe(0);

    await p.page.evaluate((key) => localStorage.setItem(key, "0.0.16@2026-10-01"), MARK_KEY);
    await p.page.reload();
    await shown(p, '.sidebar [aria-label="Уведомления"]');
    await until(() => p.callsOf(VERSION).length > 2, "the version asked a third time");
    answer("0.0.16");
    await shown(p, DIALOG);
    // A click outside the dialog closes it.
    await p.page.mouse.click(5, 5);
    await until(async () => (await dialogCount(p)) === 0, "closed by a click outside");
    p.assertClean();
    await p.context.close();
  });

  test("in English the dialog shows the English highlights while the page is translated", async () => {
    const p = await open({ language: "en" });
    await p.page.locator(DIALOG).waitFor();
    const dialog = p.page.locator(DIALOG);
    expect(await dialog.innerText()).toContain("What’s new in Zendrik");
    expect(await dialog.innerText()).toContain("Update · v0.0.16");
    expect(await dialog.locator("li strong").allInnerTexts()).toEqual(["Accounts stay apart", "Sign-in and registration", "Skills and plugins"]);
    expect(await dialog.innerText()).toContain("October 21, 2026");
    expect(await dialog.innerText()).not.toMatch(/[А-Яа-яЁё]/);
    await dialog.getByRole("button", { name: "All changes" }).click();
    await dialog.getByText("this version").waitFor();
    await dialog.getByRole("button", { name: "Back" }).click();
    // The page around it is translated.
    await until(async () => (await p.page.locator('.sidebar [data-view="settings"]').innerText()) === "Settings", "the page in English");
    p.assertClean();
    await p.context.close();
  });

  test("a version without a release never opens it and leaves the bare mark", async () => {
    const p = await open({ version: () => "0.0.17", mark: "0.0.15@2026-10-20" });
    await p.page.locator('.sidebar [aria-label="Уведомления"]').waitFor();
    await until(async () => (await mark(p)) === "0.0.17", "the bare mark");
    await openCentre(p);
    await p.page.locator(".notification-centre__empty").waitFor();
    expect(await dialogCount(p)).toBe(0);
    p.assertClean();
    await p.context.close();
  });
});

describe("the notification centre and the video player", () => {
  test("the centre's button arriving with its chunk moves none of the footer's buttons", async () => {
    // The chunk is held until the footer's places are taken.
    let letThrough: () => void = () => {};
    const held = new Promise<void>((r) => (letThrough = r));
    const p = await open({
      version: () => "0.0.16",
      mark: "0.0.16@2026-10-21",
      beforeLoad: (page) =>
        page.route("**/assets/whats-new-*.js", async (route) => {
          await held;
          await route.continue();
        }),
    });
    const places = () =>
      p.page.locator(".sidebar__footer > button:not([aria-hidden])").evaluateAll((buttons) =>
        buttons.map((b) => {
          const r = b.getBoundingClientRect();
          return { label: b.getAttribute("aria-label") ?? b.textContent, top: r.top, bottom: r.bottom };
        }),
      );
    await p.page.locator('.sidebar [data-view="settings"]').waitFor();
    const before = await places();
    letThrough();
    await p.page.locator('.sidebar [aria-label="Уведомления"]').waitFor();
    const after = await places();
    expect(after.slice(0, before.length)).toEqual(before);
    expect(after.map((b) => b.label)).toEqual([...before.map((b) => b.label), "Уведомления"]);
    p.assertClean();
    await p.context.close();
  });

  const videoState = (p: FakePage) =>
    p.page.evaluate(() => {
      const v = document.querySelector<HTMLVideoElement>(".video-player video");
      return v ? { src: v.currentSrc, time: v.currentTime, volume: v.volume, muted: v.muted, error: v.error?.code ?? null } : null;
    });
  const setVolume = (p: FakePage, value: number) =>
    p.page.locator('.video-player input[aria-label="Громкость"]').evaluate((input: HTMLInputElement, v) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, String(v));
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }, value);

  test("tabs list the updates and the account's notices; a video plays from a blob, full screen refused expands, Escape steps back, the volume stays", async () => {
    const p = await open({ version: () => "0.0.15", mark: "0.0.15@2026-10-20", refuseFullscreen: true });
    await p.page.evaluate(() =>
      localStorage.setItem(
        "zendrik-desktop.notifications.v1:u-1",
        JSON.stringify({
          items: [{ id: "complete:c1:m1", kind: "complete", chatId: "c1", title: "Ответ готов", place: "Чат", body: "Готово", addedAt: "2026-10-22T08:00:00Z" }],
          read: [],
          dismissed: [],
        }),
      ),
    );
    await p.page.reload();
    await openCentre(p);
    const ids = () => p.page.locator(".notification-centre__item").evaluateAll((items) => items.map((i) => i.getAttribute("data-id")));
    await until(async () => (await ids()).length === 2, "the centre's rows");
    expect(await ids()).toEqual(["complete:c1:m1", "release:0.0.15"]);
    await p.page.getByRole("tab", { name: "Обновления" }).click();
    expect(await ids()).toEqual(["release:0.0.15"]);
    await p.page.getByRole("tab", { name: "Сообщения" }).click();
    expect(await ids()).toEqual(["complete:c1:m1"]);
    await p.page.getByRole("button", { name: "Скрыть уведомление" }).click();
    await p.page.locator(".notification-centre__empty").waitFor();
    expect(await p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik-desktop.notifications.v1:u-1")!).dismissed)).toEqual([
      "complete:c1:m1",
    ]);

    await p.page.getByRole("tab", { name: "Обновления" }).click();
    await p.page.getByRole("button", { name: "Смотреть видео" }).click();
    const player = p.page.getByRole("dialog", { name: "Видео обновления" });
    await player.waitFor();
    await until(async () => ((await videoState(p))?.time ?? 0) > 0.3, "the video playing");
    const first = (await videoState(p))!;
    expect(first.src).toMatch(/^blob:/);
    expect(first.error).toBeNull();
    expect(await player.locator(".video-player__time").innerText()).toMatch(/^00:0\d \/ 00:0[56]$/);
    await setVolume(p, 0.3);
    await until(async () => (await videoState(p))?.volume === 0.3, "the volume set");
    await setVolume(p, 0);
    await until(async () => (await videoState(p))?.muted === true, "volume 0 mutes");
    await player.getByRole("button", { name: "Включить звук" }).waitFor();
    await setVolume(p, 0.3);

    await player.getByRole("button", { name: "Во весь экран" }).click();
    await until(async () => (await player.getAttribute("data-expanded")) === "", "the expanded dialog");
    await p.page.keyboard.press("Escape");
    await until(async () => (await player.getAttribute("data-expanded")) === null, "out of the expanded dialog");
    expect(await player.count()).toBe(1);
    await p.page.keyboard.press("Escape");
    await until(async () => (await player.count()) === 0, "the player closed");
    // The blob is given back when the player closes.
    expect(await p.page.evaluate((url) => fetch(url).then(() => "read", () => "revoked"), first.src)).toBe("revoked");

    // The next video starts with the volume chosen before.
    await openCentre(p);
    await p.page.getByRole("tab", { name: "Обновления" }).click();
    await p.page.getByRole("button", { name: "Смотреть видео" }).click();
    await player.waitFor();
    await until(async () => ((await videoState(p))?.time ?? 0) > 0.1, "the second video playing");
    expect((await videoState(p))!).toMatchObject({ volume: 0.3, muted: false });
    await player.getByRole("button", { name: "Закрыть видео" }).click();
    await until(async () => (await player.count()) === 0, "closed by its button");
    p.assertClean();
    await p.context.close();
  });

  test("in the system's full screen Escape leaves it first, then closes the player", async () => {
    const p = await open({ version: () => "0.0.15", mark: "0.0.15@2026-10-20" });
    await openCentre(p);
    await p.page.getByRole("tab", { name: "Обновления" }).click();
    await p.page.getByRole("button", { name: "Смотреть видео" }).click();
    const player = p.page.getByRole("dialog", { name: "Видео обновления" });
    await player.getByRole("button", { name: "Во весь экран" }).click();
    const fullscreen = () => p.page.evaluate(() => document.fullscreenElement?.getAttribute("aria-label") ?? null);
    await until(async () => (await fullscreen()) === "Видео обновления", "the player in full screen");
    expect(await player.getAttribute("data-expanded")).toBeNull();
    await p.page.keyboard.press("Escape");
    await until(async () => (await fullscreen()) === null, "full screen left");
    expect(await player.count()).toBe(1);
    await p.page.keyboard.press("Escape");
    await until(async () => (await player.count()) === 0, "the player closed");
    p.assertClean();
    await p.context.close();
  });
});
