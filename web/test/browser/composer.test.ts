// The composer in Chromium, driven by the keyboard and clicks: the action
// button's three faces, the "@" and "/" offers, Enter and Shift+Enter, and
// no send while an input method composes.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, expect, test } from "vitest";
import { BrowserHarness, distDir, until, type FakePage } from "./harness";

const harness = new BrowserHarness();
let p: FakePage;

beforeAll(async () => {
  await harness.start();
  p = await harness.open("");
  const manifest = JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
  const entry = manifest["src/chat/composer/index.ts"];
  await p.page.evaluate(`(async () => { window.__composer = await import("./${entry.file}"); })()`);
});
afterAll(() => harness.stop());

type State = { streaming: boolean; canSteer: boolean; steeringBusy: boolean };

async function mount(state: State) {
  await p.page.evaluate((state) => {
    const w = window as never as Record<string, any>;
    w.__mounted?.unmount();
    document.getElementById("composer-host")?.remove();
    const host = document.createElement("div");
    host.id = "composer-host";
    document.body.prepend(host);
    w.__events = [];
    w.__props = {
      ...state,
      onSend: (text: string, attachments: unknown[]) => w.__events.push(["send", text, attachments.length]),
      onStop: () => w.__events.push(["stop"]),
      onSteer: (text: string) => w.__events.push(["steer", text]),
    };
    w.__mounted = w.__composer.mountComposer(host, w.__props);
  }, state);
}

const setState = (state: Partial<State>) =>
  p.page.evaluate((state) => {
    const w = window as never as Record<string, any>;
    w.__props = { ...w.__props, ...state };
    w.__mounted.update(w.__props);
  }, state);

const events = () => p.page.evaluate(() => (window as never as { __events: unknown[] }).__events);
const field = () => p.page.locator("#composer-host textarea");
const action = () => p.page.locator("#composer-host .composer-action");

beforeEach(() => mount({ streaming: false, canSteer: false, steeringBusy: false }));

test("the action button sends, stops, and steers when there is text and the task takes it", async () => {
  await field().fill("первый");
  expect(await action().textContent()).toBe("Отправить");
  await action().click();
  await until(async () => (await events()).length === 1, "send");
  await setState({ streaming: true, canSteer: true });
  await until(async () => (await action().textContent()) === "Остановить", "stop face");
  expect(await field().getAttribute("placeholder")).toBe("Уточнить текущую задачу…");
  await action().click();
  await field().fill("уточнение");
  expect(await action().textContent()).toBe("Уточнить задачу");
  await field().press("Enter");
  await until(async () => (await events()).length === 3, "steer");
  await setState({ canSteer: false });
  await field().fill("ещё");
  expect(await action().textContent()).toBe("Остановить");
  expect(await events()).toEqual([["send", "первый", 0], ["stop"], ["steer", "уточнение"]]);
  p.assertClean();
});

test("Enter sends, Shift+Enter breaks the line, and nothing is sent while an input method composes", async () => {
  await field().click();
  await p.page.keyboard.type("строка 1");
  await p.page.keyboard.press("Shift+Enter");
  await p.page.keyboard.type("строка 2");
  // An Enter that confirms a composition: between compositionstart and
  // compositionend, and one flagged isComposing by the browser.
  const enterKey = (isComposing: boolean) =>
    p.page.evaluate((isComposing) => {
      const area = document.querySelector("#composer-host textarea")!;
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing, bubbles: true, cancelable: true }));
    }, isComposing);
  await field().dispatchEvent("compositionstart");
  await enterKey(false);
  await field().dispatchEvent("compositionend");
  await enterKey(true);
  expect(await events()).toEqual([]);
  await p.page.keyboard.press("Enter");
  await until(async () => (await events()).length === 1, "send");
  expect(await events()).toEqual([["send", "строка 1\nстрока 2", 0]]);
  expect(await field().inputValue()).toBe("");
});

test("a leading / offers commands and @ at a word start offers mentions", async () => {
  await field().click();
  await p.page.keyboard.type("/");
  const offers = p.page.locator("#composer-host [role=option]");
  await until(async () => (await offers.count()) === 4, "command offers");
  await p.page.keyboard.type("co");
  await until(async () => (await offers.allTextContents()).join() === "/compact Сжать контекст диалога", "one command");
  await p.page.keyboard.press("Enter");
  expect(await field().inputValue()).toBe("/compact ");
  expect(await events()).toEqual([]);
  await p.page.keyboard.type("см. mail@");
  expect(await offers.count()).toBe(0);
  await p.page.keyboard.type(" @t");
  await until(async () => (await offers.count()) === 2, "mention offers");
  expect(await offers.allTextContents()).toEqual(["@tree Структура проекта", "@terminal Терминал"]);
  await offers.nth(1).click();
  expect(await field().inputValue()).toBe("/compact см. mail@ @terminal ");
  await p.page.keyboard.type("x/");
  expect(await offers.count()).toBe(0);
});

test("letters typed right after an offer is chosen stay where they were typed, however late the next frame comes", async () => {
  await field().click();
  await p.page.keyboard.type("/co");
  const offers = p.page.locator("#composer-host [role=option]");
  await until(async () => (await offers.count()) === 1, "one command");
  // Frames held back while the choice is made and typed after: a caret
  // placed at the next frame would land behind the typed letters.
  await p.page.evaluate(() => {
    const w = window as never as Record<string, any>;
    w.__frames = [];
    w.__requestFrame = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback) => w.__frames.push(callback);
  });
  await p.page.keyboard.press("Enter");
  await p.page.keyboard.type("см");
  await p.page.evaluate(() => {
    const w = window as never as Record<string, any>;
    window.requestAnimationFrame = w.__requestFrame;
    for (const callback of w.__frames.splice(0)) callback(performance.now());
  });
  await p.page.keyboard.type(" да");
  expect(await field().inputValue()).toBe("/compact см да");
});

test("a draft handed to this chat's composer replaces its text without sending; another chat's is ignored", async () => {
  await p.page.evaluate(() => {
    const w = window as never as Record<string, any>;
    w.__props = { ...w.__props, attachTarget: "chat-a" };
    w.__mounted.update(w.__props);
  });
  await field().fill("старый текст");
  const hand = (chatId: string, text: string) =>
    p.page.evaluate(([chatId, text]) => window.dispatchEvent(new CustomEvent("zendrik:composer-attach", { detail: { chatId, attachments: [], text } })), [chatId, text] as const);
  await hand("chat-b", "чужой");
  await hand("chat-a", "строка 1\n\nстрока 2");
  await until(async () => (await field().inputValue()) === "строка 1\n\nстрока 2", "the draft");
  expect(await events()).toEqual([]);
});
