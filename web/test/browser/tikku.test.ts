// The mascot in the page, with replies streamed on the engine-backed route:
// the figure comes 350 ms after the run starts; it can be dragged (its
// place kept as fractions of the window) and sent back by its menu; a click
// while the model works opens the runner game, which pauses on blur and
// closes with Escape. With reduced motion its canvas and the setup scene
// stay still; with "Не отображается" no figure is drawn.
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, type FakePage } from "./harness";
import { cannedModel, KernelRoute, type NativeHandler } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const ANSWER = "Готово.";
const PLACE_KEY = "zendrik-desktop.tikku-place.v1";

// Every model reply is held until the test lets the current one go.
let release: () => void = () => undefined;
function heldStreams(): NativeHandler {
  const model = cannedModel(Array.from({ length: 8 }, () => ({ text: ANSWER })));
  let gate = Promise.resolve();
  return async (method, payload) => {
    if (method === "ModelOpen") gate = new Promise<void>((resolve) => (release = resolve));
    else if (method === "ModelRead") await gate;
    return model(method, payload);
  };
}

const harness = new BrowserHarness();
let route: KernelRoute;

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ natives: heldStreams() });
});
afterAll(async () => {
  release();
  await route.stop();
  await harness.stop();
});

async function workspace(reducedMotion: "reduce" | "no-preference" = "no-preference"): Promise<FakePage> {
  const p = await harness.open("", {
    reducedMotion,
    state: { step: "workspace", user: USER },
    handlers: { ...storeHandlers, ...route.handlers() },
    beforeLoad: (page) =>
      page.addInitScript(() => {
        localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"));
        // The introduction was had: an empty chat shows nothing.
        localStorage.setItem("zendrik_tikku_intro_v1", "true");
      }),
  });
  await p.page.locator(".workspace").waitFor();
  return p;
}

// Sends a message in a new chat and waits until its reply streams.
async function startReply(p: FakePage, text: string): Promise<void> {
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.waitFor({ timeout: WAIT_MS });
  await field.fill(text);
  await field.press("Enter");
  await p.page.locator(".activity-status").waitFor({ timeout: WAIT_MS });
}

async function finishReply(p: FakePage): Promise<void> {
  release();
  await p.page.locator(".chat-message--assistant", { hasText: ANSWER }).waitFor({ timeout: WAIT_MS });
  await p.page.locator(".activity-status").waitFor({ state: "detached", timeout: WAIT_MS });
}

// Waits until the status line's elapsed time has moved on by a whole second.
async function aSecondLater(p: FakePage): Promise<void> {
  const status = p.page.locator(".activity-status__time");
  const before = await status.textContent();
  await expect.poll(() => status.textContent(), { timeout: WAIT_MS }).not.toBe(before);
}

test("the figure comes 350 ms into a run, is dragged and sent back, and opens the game that pauses on blur", async () => {
  const p = await workspace();
  // Times the run's start (the status line) and the figure's arrival.
  await p.page.evaluate(() => {
    const marks: Record<string, number> = {};
    (window as unknown as { tikkuMarks: Record<string, number> }).tikkuMarks = marks;
    new MutationObserver(() => {
      if (marks.status === undefined && document.querySelector(".activity-status")) marks.status = performance.now();
      if (marks.figure === undefined && document.querySelector(".tikku-figure canvas")) marks.figure = performance.now();
    }).observe(document.body, { childList: true, subtree: true });
  });
  await startReply(p, "Привет");
  const figure = p.page.locator(".tikku-figure");
  await figure.waitFor({ timeout: WAIT_MS });
  const marks = await p.page.evaluate(() => (window as unknown as { tikkuMarks: Record<string, number> }).tikkuMarks);
  expect(marks.figure - marks.status).toBeGreaterThanOrEqual(340);
  await expect.poll(() => figure.getAttribute("title")).toBe("Нажмите — сыграем, пока модель работает. Правая кнопка — что ещё умеет Tikku");

  // A drag keeps the place as fractions of the window.
  const box = (await figure.boundingBox())!;
  await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await p.page.mouse.down();
  await p.page.mouse.move(box.x + box.width / 2 - 80, box.y + box.height / 2 - 60, { steps: 6 });
  await p.page.mouse.up();
  const place = await p.page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), PLACE_KEY);
  expect(place.x).toBeGreaterThan(0);
  expect(place.x).toBeLessThan(1);
  expect(place.y).toBeGreaterThan(0);
  expect(place.y).toBeLessThan(1);
  expect(place.x * 1280).toBeCloseTo(box.x - 80, -1);

  // The menu's "Вернуть к полю ввода" forgets it.
  // The figure bobs: it is clicked without waiting for it to stand still.
  await figure.click({ button: "right", force: true });
  const menu = p.page.getByRole("menu", { name: "Действия Tikku" });
  await menu.getByRole("menuitem", { name: "Вернуть к полю ввода" }).click();
  await menu.waitFor({ state: "detached" });
  expect(await p.page.evaluate((key) => localStorage.getItem(key), PLACE_KEY)).toBeNull();

  // A click while the model works opens the game; blur pauses it; Escape closes it.
  await figure.click({ force: true });
  const game = p.page.getByRole("dialog", { name: "Мини-игра, пока модель работает" });
  await game.waitFor();
  await p.page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await game.getByText("Пауза. Нажмите на игру, чтобы продолжить").waitFor();
  await p.page.keyboard.press("Escape");
  await game.waitFor({ state: "detached" });

  await finishReply(p);
  p.assertClean();
});

test("with reduced motion the figure's canvas and the setup scene keep still", async () => {
  const p = await workspace("reduce");
  await startReply(p, "Тихо");
  const canvas = p.page.locator(".tikku-figure canvas");
  await canvas.waitFor({ timeout: WAIT_MS });
  const snapshot = () => canvas.evaluate((c: HTMLCanvasElement) => c.toDataURL());
  const first = await snapshot();
  await aSecondLater(p);
  expect(await snapshot()).toBe(first);
  await finishReply(p);

  // The setup screen, opened again from the settings.
  await p.page.locator('.sidebar__footer button[data-view="settings"]').click();
  await p.page.locator(".settings-row", { hasText: "Первая настройка" }).getByRole("button").click();
  const layers = p.page.locator(".setup__side .tikku-scene__layer");
  await layers.first().waitFor({ timeout: WAIT_MS });
  const motion = await layers.evaluateAll((nodes) => nodes.map((n) => ({ transform: getComputedStyle(n).transform, running: n.getAnimations().length })));
  expect(motion.length).toBeGreaterThan(0);
  expect(motion.every((m) => m.transform === "none" && m.running === 0)).toBe(true);
  p.assertClean();
});

test("with the presence set to \"Не отображается\" a run shows no figure", async () => {
  const p = await workspace();
  await p.page.locator('.sidebar__footer button[data-view="settings"]').click();
  const presence = p.page.locator("select[data-tikku-mode]");
  await presence.waitFor({ timeout: WAIT_MS });
  expect(await presence.locator("option").allTextContents()).toEqual(["Всегда", "При работе модели", "Не отображается"]);
  await presence.selectOption("off");
  await expect.poll(() => p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") ?? "{}").tikku?.mode)).toBe("off");
  // The settings view folds the sidebar away; back in the chat it returns.
  await p.page.getByRole("button", { name: "Назад" }).click();
  await startReply(p, "Без Tikku");
  await aSecondLater(p);
  expect(await p.page.locator(".tikku-figure").count()).toBe(0);
  await finishReply(p);
  p.assertClean();
});
