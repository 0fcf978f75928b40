// The setup's model page against the fake shell and a fake runtime (its
// routes from page.route): the recommended models for the chosen uses,
// "Скачать" that waits for the runtime before the model library downloads,
// a changed choice that cancels the download, and the page in English.
import type { Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, type Handler } from "./harness";
import { signedIn, tokenUntil } from "./signed-in";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const GB = 1e9;
const DIGEST = "a".repeat(64);

interface FakeRuntime {
  running: boolean;
  // What /api/models/{id}/status answers.
  status: Record<string, unknown>;
  requests: string[];
  pulls: Record<string, unknown>[];
}

async function open(language: "ru" | "en" = "ru"): Promise<{ p: FakePage; runtime: FakeRuntime }> {
  const runtime: FakeRuntime = { running: false, status: { status: "downloading" }, requests: [], pulls: [] };
  const handlers: Record<string, Handler> = {
    machine_memory: () => ({ totalBytes: 16 * GB, availableBytes: 8 * GB }),
    model_catalog_remote: () => {
      throw "network: offline";
    },
    ollama_registry_info: (args) => ({
      size: 4 * GB,
      parameters: "7B",
      quantization: "Q4_K_M",
      weights: { url: `http://127.0.0.1:9/v2/library/${String(args.name)}/blobs/sha256:${DIGEST}`, digest: `sha256:${DIGEST}`, size: 4 * GB },
    }),
    models_discover_external: () => [],
    runtime_manager_status: () => ({ state: runtime.running ? "running" : "stopped", binaryFound: true }),
    runtime_manager_start: () => ({ state: "starting" }),
  };
  const { options } = signedIn(tokenUntil("access", Date.now() + 3_600_000), handlers, {
    beforeLoad: async (page) => {
      await page.route(/^http:\/\/localhost:8100\//, async (route: Route) => {
        const request = route.request();
        const path = new URL(request.url()).pathname;
        runtime.requests.push(`${request.method()} ${path}`);
        let body: unknown = {};
        if (path === "/api/models") body = { models: [] };
        else if (path === "/api/models/pull") {
          runtime.pulls.push(request.postDataJSON() as Record<string, unknown>);
          body = { id: "m-1" };
        } else if (path.endsWith("/status")) body = runtime.status;
        await route.fulfill({ status: 200, headers: { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" }, body: JSON.stringify(body) });
      });
      await page.addInitScript((lang) => {
        if (sessionStorage.getItem("settings.seeded") !== null) return;
        sessionStorage.setItem("settings.seeded", "1");
        localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: lang } }));
      }, language);
    },
  });
  const p = await harness.open("", { ...options, state: { ...options.state!, step: "setup" } });
  return { p, runtime };
}

const primary = (p: FakePage) => p.page.locator(".setup__actions .button--primary");
const status = (p: FakePage) => p.page.locator(".setup__download");
const onPage = (p: FakePage, page: string) => p.page.locator(`.setup[data-page=${page}]`).waitFor();

// Theme, profile and work with their defaults; on "uses" programming and
// images; then the model page with its choices.
async function toModelPage(p: FakePage, english = false): Promise<void> {
  for (const page of ["theme", "profile", "work"]) {
    await onPage(p, page);
    await primary(p).click();
  }
  await onPage(p, "uses");
  const uses = english ? ["Programming", "Images and screenshots"] : ["Программирование", "Картинки и скриншоты"];
  for (const use of uses) await p.page.getByRole("switch", { name: use }).click();
  await primary(p).click();
  await onPage(p, "model");
  await p.page.locator(".setup-choice", { hasText: english ? "For code" : "Для кода" }).waitFor();
}

// Russian text left in the setup, outside the names of models.
const russianLeft = (p: FakePage) =>
  p.page.evaluate(() => {
    const found: string[] = [];
    const walker = document.createTreeWalker(document.querySelector(".setup")!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (/[\u0400-\u04FF]/.test(node.textContent ?? "") && !node.parentElement?.closest("[data-no-translate]")) found.push(node.textContent!);
    }
    return found;
  });
const queued = (p: FakePage) =>
  p.page.evaluate(
    () => JSON.parse(localStorage.getItem("zendrik-desktop.telemetry.queue") ?? "[]") as { name: string; props: Record<string, unknown> }[],
  );
const choiceNotes = (p: FakePage) =>
  p.page.locator(".setup-choice").evaluateAll((labels) => labels.map((l) => l.querySelector("small")?.textContent ?? ""));
const checkedModel = (p: FakePage) => p.page.locator(".setup-choice input:checked").getAttribute("value");

describe("the setup's model page", () => {
  test("Скачать waits for the runtime, then the library downloads, on the pages after it too", async () => {
    const { p, runtime } = await open();
    await toModelPage(p);
    const notes = await choiceNotes(p);
    expect(notes[0]).toMatch(/^Для кода/);
    expect(notes[1]).toMatch(/^Для картинок/);
    expect(notes.at(-1)).toBe("Каталог моделей или облачный провайдер в настройках");
    const chosen = await checkedModel(p);
    expect(await primary(p).innerText()).toMatch(/^Скачать · \d+\.\d ГБ$/);

    await primary(p).click();
    await onPage(p, "shortcut");
    await expect.poll(() => status(p).innerText()).toContain("Запускаем runtime…");
    // The runtime is started and asked again while it does not run; the
    // library is not asked to download before.
    await until(() => p.callsOf("runtime_manager_start").length === 1 && p.callsOf("runtime_manager_status").length >= 3, "the runtime asked again");
    expect(runtime.pulls).toEqual([]);
    runtime.running = true;
    await until(() => runtime.pulls.length === 1, "the pull");
    expect(runtime.pulls[0]).toMatchObject({ name: chosen, sha256: DIGEST });

    runtime.status = { status: "downloading", total_bytes: 4 * GB, downloaded_bytes: 1 * GB, download_progress: 25, speed_bytes_per_sec: 1e8 };
    await expect.poll(() => status(p).innerText()).toMatch(/Скачивается · 25% — продолжится в фоне$/);
    runtime.status = { status: "ready" };
    await expect.poll(() => status(p).innerText()).toMatch(/Скачана и готова к работе$/);
    p.assertClean();
    await p.context.close();
  });

  test("another choice cancels the download started from the page; Скачать starts it again, and the setup's event names its family", async () => {
    const { p, runtime } = await open();
    runtime.running = true;
    await toModelPage(p);
    const first = await checkedModel(p);
    await primary(p).click();
    await onPage(p, "shortcut");
    await until(() => runtime.pulls.length === 1, "the pull");
    await expect.poll(() => status(p).innerText()).toContain("Скачивается");

    await p.page.getByRole("button", { name: "Назад", exact: true }).click();
    await onPage(p, "model");
    // The page keeps the started choice and moves on without a second download.
    expect(await checkedModel(p)).toBe(first);
    expect(await primary(p).innerText()).toBe("Продолжить");
    await p.page.locator(".setup-choice", { hasText: "Выберу позже" }).click();
    await until(() => runtime.requests.includes("DELETE /api/models/m-1"), "the partial model deleted");
    await expect.poll(() => status(p).count()).toBe(0);

    await p.page.locator(".setup-choice input").first().click();
    expect(await primary(p).innerText()).toMatch(/^Скачать/);
    const second = await checkedModel(p);
    await primary(p).click();
    await until(() => runtime.pulls.length === 2, "the second pull");
    expect(runtime.pulls[1]).toMatchObject({ name: second });

    await p.page.getByRole("button", { name: "Пропустить настройку", exact: true }).click();
    const closed = (await until(async () => (await queued(p)).find((e) => e.name === "setup_closed"), "the setup's event"))!;
    expect(closed.props).toMatchObject({ step: "shortcut", model: "download", model_family: second!.split(":")[0] });
    p.assertClean();
    await p.context.close();
  });

  test("a failed download shows the runtime's error and where to try again", async () => {
    const { p, runtime } = await open();
    runtime.running = true;
    runtime.status = { status: "error", error_message: "sha256 mismatch" };
    await toModelPage(p);
    await primary(p).click();
    await onPage(p, "shortcut");
    await expect.poll(() => status(p).innerText()).toMatch(/ sha256 mismatch Повторите в разделе «Модели»\.$/);
    p.assertClean();
    await p.context.close();
  });

  test("in English: the choices and the download's line", async () => {
    const { p, runtime } = await open("en");
    await toModelPage(p, true);
    const notes = await choiceNotes(p);
    expect(notes[0]).toMatch(/^For code/);
    expect(await russianLeft(p)).toEqual([]);
    await primary(p).click();
    await onPage(p, "shortcut");
    await expect.poll(() => status(p).innerText()).toContain("Starting the runtime…");
    runtime.running = true;
    runtime.status = { status: "downloading", total_bytes: 4 * GB, downloaded_bytes: 2 * GB, download_progress: 50 };
    await expect.poll(() => status(p).innerText()).toMatch(/Downloading · 50% — continues in the background$/);
    expect(await russianLeft(p)).toEqual([]);
    p.assertClean();
    await p.context.close();
  });
});
