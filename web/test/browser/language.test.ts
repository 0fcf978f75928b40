// Switching the page to English and back: every text and attribute is
// translated, texts that show up meanwhile too, excluded zones stay as
// they are, and going back restores the page exactly.
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const PROBE =
  '<p id="plain" title="Настройки">  Модели  </p>' +
  '<p id="mixed">3 файла · Настройки</p>' +
  '<input id="search" placeholder="Поиск">' +
  '<textarea id="ta" placeholder="Поиск">Настройки</textarea>' +
  '<pre id="pre">Настройки</pre><code id="code">Модели</code>' +
  '<div id="nt" data-no-translate><span title="Настройки">Модели</span></div>' +
  '<div id="ce" contenteditable="true">Настройки</div>' +
  '<div data-message-body><p id="msg">Модели</p></div>';

test("en and back restores every text and attribute", async () => {
  const p = await harness.open("", WORKSPACE);
  await p.page.locator(".workspace").waitFor();
  // The sidebar's notification button comes with its own chunk: the page
  // is whole once it shows.
  await p.page.locator(".notification-centre__button").waitFor();
  await p.page.evaluate((html) => {
    const box = document.createElement("div");
    box.id = "probe";
    box.innerHTML = html;
    document.body.append(box);
  }, PROBE);
  const before = await p.page.evaluate(() => document.body.innerHTML);

  await p.page.click(".language-switch");
  await until(async () => (await p.page.evaluate(() => document.documentElement.lang)) === "en", "lang en");
  const shown = await p.page.evaluate(() => ({
    locale: document.documentElement.dataset.locale,
    title: document.querySelector(".top-bar__title")!.textContent,
    settings: document.querySelector('[data-view="settings"]')!.textContent,
    nav: document.querySelector(".service-switcher")!.getAttribute("aria-label"),
    plain: document.getElementById("plain")!.textContent,
    plainTitle: document.getElementById("plain")!.title,
    mixed: document.getElementById("mixed")!.textContent,
    search: (document.getElementById("search") as HTMLInputElement).placeholder,
    taPlaceholder: (document.getElementById("ta") as HTMLTextAreaElement).placeholder,
    untouched: ["ta", "pre", "code", "nt", "ce", "msg"].map((id) => document.getElementById(id)!.textContent),
    ntTitle: document.querySelector("#nt span")!.getAttribute("title"),
  }));
  expect(shown).toEqual({
    locale: "en-US",
    title: "New chat",
    settings: "Settings",
    nav: "Services",
    plain: "  Models  ",
    plainTitle: "Settings",
    mixed: "3 files · Settings",
    search: "Search",
    taPlaceholder: "Search",
    untouched: ["Настройки", "Настройки", "Модели", "Модели", "Настройки", "Модели"],
    ntTitle: "Настройки",
  });
  // The settings store keeps the whole normalised record, written in the
  // task after the switch's click.
  const stored = () => p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") ?? "{}")?.general?.language);
  await until(async () => (await stored()) === "en", "the language stored");
  expect(JSON.parse((await p.page.evaluate(() => localStorage.getItem("zendrik_desktop_settings_v1")))!)).toMatchObject({
    version: 4,
    general: { language: "en" },
    appearance: "system",
  });

  // Texts that show up or change while English is on.
  await p.page.evaluate(() => {
    const late = document.createElement("p");
    late.id = "late";
    late.setAttribute("aria-label", "Закрыть");
    late.textContent = "Удалить?";
    document.getElementById("probe")!.append(late);
    document.getElementById("mixed")!.firstChild!.textContent = "Модели";
  });
  await until(
    async () => (await p.page.evaluate(() => document.getElementById("late")!.textContent)) === "Delete?",
    "the late text translated",
  );
  expect(await p.page.evaluate(() => document.getElementById("late")!.getAttribute("aria-label"))).toBe("Close");
  expect(await p.page.evaluate(() => document.getElementById("mixed")!.textContent)).toBe("Models");
  await p.page.click('[data-view="draw"], .service-switcher__item[data-service="draw"]');
  expect(await p.page.locator(".top-bar__title").innerText()).toBe("Draw");
  await p.page.click('.service-switcher__item[data-service="inbox"]');
  expect(await p.page.locator(".top-bar__title").innerText()).toBe("Inbox");
  await p.page.click('.service-switcher__item[data-service="kavorent"]');

  await p.page.click(".language-switch");
  await until(async () => (await p.page.evaluate(() => document.documentElement.lang)) === "ru", "lang ru");
  const after = await p.page.evaluate(() => {
    document.getElementById("late")!.remove();
    document.getElementById("mixed")!.firstChild!.textContent = "3 файла · Настройки";
    return document.body.innerHTML;
  });
  expect(after).toBe(before);
  p.assertClean();
  await p.context.close();
});

test("a stored English setting translates from the start", async () => {
  const p = await harness.open("", {
      ...WORKSPACE,
    beforeLoad: (page) =>
      page.addInitScript(() =>
        localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: "en" }, other: 1 })),
      ),
  });
  await p.page.locator(".workspace").waitFor();
  await until(async () => (await p.page.locator(".top-bar__title").innerText()) === "New chat", "the English title");
  expect(await p.page.locator(".language-switch").innerText()).toBe("Русский");
  p.assertClean();
  await p.context.close();
});
