// The images dialog with the product's own analyser against the fake shell
// and the OpenAI-compatible stand-in on loopback (Ollama and LM Studio
// routes, admitting the page's origin): the confirmed local VLMs, the
// analysis and what is passed on, the option and failure texts, the
// keyboard, English, and no CSP violation.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { startOpenAiStandIn, type OpenAiStandIn } from "../openai-standin";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage } from "./harness";


const harness = new BrowserHarness();
let standIn: OpenAiStandIn | undefined;
let base = "";
let control = "";

beforeAll(async () => {
  await harness.start();
  standIn = await startOpenAiStandIn(["--cors", harness.origin]);
  ({ base, control } = standIn);
});

afterAll(async () => {
  await harness.stop();
  await standIn?.stop();
});

beforeEach(async () => {
  await fetch(`${control}/reset`, { method: "POST" });
});

const requests = async () => ((await (await fetch(`${control}/requests`)).json()) as { method: string; url: string }[]).filter((r) => r.method !== "OPTIONS").map((r) => r.url);
const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));

// A page with the dialog open over two images and a question; every
// outcome the dialog reports is kept in `window.__outcomes`.
async function openDialog(language: "ru" | "en" = "ru"): Promise<FakePage> {
  const p = await harness.open("", {
    state: { step: "workspace", user: { id: "u-vision", email: "v@example.com" } },
    handlers: { desktop_settings_get: () => ({}), secure_store_legacy_list: () => [] },
    beforeLoad: (page) =>
      page.addInitScript(
        ([b, lang]) => {
          if (sessionStorage.getItem("vision.seeded") !== null) return;
          sessionStorage.setItem("vision.seeded", "1");
          localStorage.setItem(
            "zendrik_desktop_settings_v1",
            JSON.stringify({ version: 4, general: { language: lang }, runtime: { baseUrl: b }, capabilities: { networkAccess: false, chatMemory: true, artifacts: true, objects: true } }),
          );
          localStorage.setItem(
            "zendrik_desktop_model_providers_v1:u-vision",
            JSON.stringify({ ollama: { enabled: true, baseUrl: b }, lmstudio: { enabled: true, baseUrl: b }, api: { enabled: true, baseUrl: `${b}/v1` } }),
          );
        },
        [base, language] as const,
      ),
  });
  await p.page.locator(".sidebar").waitFor();
  const entry = manifest()["src/models/vision/index.ts"];
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`(async () => {
    for (const css of ${JSON.stringify(entry.css ?? [])}) {
      const link = document.createElement("link");
      link.rel = "stylesheet";
      link.href = "./" + css;
      document.head.append(link);
    }
    const m = await import("./${entry.file}");
    const host = document.createElement("div");
    document.body.append(host);
    window.__outcomes = [];
    const candidates = await m.findLocalVisionModels();
    const image = { mediaType: "image/png", base64: "iVBORw0KGgo=" };
    let close = () => {};
    const done = (outcome) => window.__outcomes.push(outcome);
    close = m.openImagesDialog(host, {
      imageCount: 2,
      candidates,
      analyse: m.pageAnalyser([image, image], "Что на схеме?"),
      onPassDescription: (r) => done({ pass: r }),
      onSwitchToVlm: (r) => done({ switchTo: r }),
      onDescribeManually: () => done("manual"),
      onClose: () => { done("close"); close(); },
    });
  })()`);
  await p.page.getByRole("dialog").waitFor();
  return p;
}

const dialog = (p: FakePage) => p.page.getByRole("dialog");
const outcomes = (p: FakePage) => p.page.evaluate(() => (window as unknown as { __outcomes: unknown[] }).__outcomes);
const activeText = (p: FakePage) =>
  p.page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return { inside: a?.closest('[role="dialog"]') !== null, text: (a?.getAttribute("aria-label") ?? a?.innerText ?? "").trim(), value: (a as HTMLInputElement | null)?.value };
  });

// Tabs through the dialog until the control named `name` has focus; the
// focus never leaves the dialog on the way.
async function tabTo(p: FakePage, name: string, back = false): Promise<void> {
  for (let i = 0; i < 30; i += 1) {
    const active = await activeText(p);
    expect(active.inside).toBe(true);
    if (active.text === name || active.value === name) return;
    await p.page.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  throw new Error(`no control "${name}" reached by Tab`);
}

describe("the images dialog", () => {
  test("by keyboard: a local VLM is chosen, allowed, and only its description is passed on", async () => {
    const p = await openDialog();
    await expect(dialog(p).getByRole("heading").innerText()).resolves.toBe("Как обработать изображения?");
    await expect(dialog(p).getByRole("radio").evaluateAll((r) => r.map((e) => (e as HTMLInputElement).value))).resolves.toEqual([
      "lmstudio:standin-vision",
      "ollama:standin-vision:7b",
    ]);
    await tabTo(p, "Разрешить локальный анализ");
    await p.page.keyboard.press("Enter");
    await dialog(p).getByText("Нужен подтверждённый выбор локальной VLM.").waitFor();
    // The radios are one stop of the Tab order; arrows move the choice.
    await tabTo(p, "lmstudio:standin-vision");
    await p.page.keyboard.press("ArrowDown");
    await expect(dialog(p).getByRole("radio", { name: /standin-vision:7b/ }).isChecked()).resolves.toBe(true);
    await tabTo(p, "Разрешить локальный анализ");
    await p.page.keyboard.press("Enter");
    await dialog(p).getByRole("button", { name: "Передать только описание" }).waitFor({ timeout: WAIT_MS });
    await expect(dialog(p).locator("pre").innerText()).resolves.toMatch(/^seen /);
    await tabTo(p, "Передать только описание");
    await p.page.keyboard.press("Enter");
    await until(async () => (await outcomes(p)).length > 0, "the outcome", WAIT_MS);
    const [outcome] = (await outcomes(p)) as { pass: { visionContext: { mode: string; source: string; text: string }; replyNote: string } }[];
    expect(outcome.pass.visionContext).toMatchObject({ mode: "description", source: "ollama:standin-vision:7b" });
    expect(JSON.parse(outcome.pass.visionContext.text.slice(5))).toMatchObject({ roles: ["system", "user"], images: 2, tools: false, temperature: 0 });
    expect(outcome.pass.replyNote).toContain("получила только их описание");
    expect((await requests()).filter((u) => !u.startsWith("/api/tags") && !u.startsWith("/api/v0/models?"))).toEqual(
      expect.arrayContaining(["/api/show", "/api/chat"]),
    );
    p.assertClean();
    await p.context.close();
  });

  test("the whole reply can be given to the VLM; describing by hand and Escape report their choice", async () => {
    const p = await openDialog();
    await dialog(p).getByRole("radio", { name: /standin-vision LM Studio/ }).check();
    await dialog(p).getByRole("button", { name: "Разрешить локальный анализ" }).click();
    await dialog(p).getByRole("button", { name: "Переключить весь ответ на VLM" }).click({ timeout: WAIT_MS });
    await dialog(p).getByRole("button", { name: "Или опишите важные детали вручную" }).click();
    await p.page.keyboard.press("Escape");
    await until(async () => (await outcomes(p)).length === 3, "three outcomes", WAIT_MS);
    expect(await outcomes(p)).toEqual([{ switchTo: { modelId: "lmstudio:standin-vision" } }, "manual", "close"]);
    await expect(p.page.getByRole("dialog").count()).resolves.toBe(0);
    p.assertClean();
    await p.context.close();
  });

  test("Escape during an analysis closes the dialog and drops the request", async () => {
    const p = await openDialog();
    await fetch(`${control}/script`, { method: "POST", body: JSON.stringify({ path: "/api/chat", mode: "hold", answer: { lines: [{ message: { content: "поздно" }, done: true }] } }) });
    await dialog(p).getByRole("radio", { name: /standin-vision:7b/ }).check();
    await dialog(p).getByRole("button", { name: "Разрешить локальный анализ" }).click();
    await dialog(p).getByText("Идёт локальный анализ…").waitFor();
    await until(async () => (await requests()).includes("/api/chat"), "the analysis request", WAIT_MS);
    await p.page.keyboard.press("Escape");
    await until(async () => ((await (await fetch(`${control}/closed`)).json()) as { path: string }[]).some((c) => c.path === "/api/chat"), "the dropped request", WAIT_MS);
    expect(await outcomes(p)).toEqual(["close"]);
    await fetch(`${control}/release`, { method: "POST", body: JSON.stringify({ path: "/api/chat" }) });
    p.assertClean();
    await p.context.close();
  });

  test("Tab and Shift+Tab go round inside the dialog", async () => {
    const p = await openDialog();
    await tabTo(p, "Закрыть");
    await p.page.keyboard.press("Tab");
    await expect(activeText(p)).resolves.toMatchObject({ inside: true, value: "lmstudio:standin-vision" });
    await p.page.keyboard.press("Shift+Tab");
    await expect(activeText(p)).resolves.toMatchObject({ inside: true, text: "Закрыть" });
    p.assertClean();
    await p.context.close();
  });

  test("option texts appear for bad values and nothing is sent while they stand", async () => {
    const p = await openDialog();
    await dialog(p).getByRole("radio", { name: /standin-vision LM Studio/ }).check();
    await dialog(p).getByLabel("Thinking").selectOption("on");
    await dialog(p).getByLabel("Лимит ответа, токенов").fill("4097");
    await dialog(p).getByLabel("Время анализа, секунд").fill("0");
    for (const text of [
      "Для этой модели не подтверждён переключатель thinking. Используйте режим по умолчанию.",
      "Лимит анализа должен быть от 256 до 4096 токенов.",
      "Время анализа должно быть от 1 до 300 секунд.",
    ]) {
      await dialog(p).getByText(text).waitFor();
    }
    await expect(dialog(p).getByLabel("Лимит ответа, токенов").getAttribute("aria-invalid")).resolves.toBe("true");
    await dialog(p).getByRole("button", { name: "Разрешить локальный анализ" }).click();
    await dialog(p).getByLabel("Thinking").selectOption("default");
    await dialog(p).getByLabel("Лимит ответа, токенов").fill("4096");
    await dialog(p).getByLabel("Время анализа, секунд").fill("300");
    await expect(dialog(p).locator(".images-dialog__error").count()).resolves.toBe(0);
    expect((await requests()).filter((u) => u.includes("chat"))).toEqual([]);
    p.assertClean();
    await p.context.close();
  });

  test("a failed analysis shows its text and offers nothing to pass on", async () => {
    const p = await openDialog();
    await fetch(`${control}/script`, {
      method: "POST",
      body: JSON.stringify({ path: "/api/chat", mode: "sequence", answers: [{ lines: [{ message: { content: "Слева" }, done: true, done_reason: "length" }] }] }),
    });
    await dialog(p).getByRole("radio", { name: /standin-vision:7b/ }).check();
    await dialog(p).getByRole("button", { name: "Разрешить локальный анализ" }).click();
    await dialog(p)
      .getByRole("alert")
      .getByText("VLM исчерпала лимит ответа. Незавершённое описание не передано. Попробуйте меньший фрагмент изображения или другую VLM.")
      .waitFor({ timeout: WAIT_MS });
    await expect(dialog(p).getByRole("button", { name: "Передать только описание" }).count()).resolves.toBe(0);
    p.assertClean();
    await p.context.close();
  });

  test("in English", async () => {
    const p = await openDialog("en");
    await until(async () => (await dialog(p).getByRole("heading").innerText()) === "How should the images be handled?", "the English title");
    for (const name of ["Allow local analysis", "Or describe the important details by hand", "Close"]) {
      await dialog(p).getByRole("button", { name }).waitFor();
    }
    await dialog(p).getByRole("button", { name: "Allow local analysis" }).click();
    await dialog(p).getByText("A confirmed choice of a local VLM is needed.").waitFor();
    p.assertClean();
    await p.context.close();
  });
});
