import { describe, expect, test } from "vitest";
import { until } from "../../../test/kernel-engine";
import { makeRig, type Rig } from "../../../test/model-library";
import { addExternalText, importResultText } from "./import-texts";
import { nameFromUrl } from "./download";
import { MESSAGE_MS } from "./store";
import type { ExternalModel } from "./types";

const external = (name: string, path = `/store/${name}`): ExternalModel => ({
  source: "Ollama",
  name,
  path,
  sizeBytes: 1e9,
  needsLink: true,
  imported: false,
});

const failures = (n: number) => Array.from({ length: n }, (_, i) => ({ path: `/m/${i + 1}.gguf`, error: `bad ${i + 1}` }));

describe("import result texts", () => {
  test.each<[unknown, string]>([
    [{ imported: 2 }, "Импортировано моделей: 2."],
    [{ imported: ["a", "b", "c"] }, "Импортировано моделей: 3."],
    [{ models: [{ id: "a" }] }, "Импортировано моделей: 1."],
    [{ count: 0 }, "Новые модели не найдены."],
    [null, "Новые модели не найдены."],
    [{ imported: 1, errors: failures(1) }, "Импортировано моделей: 1. Не удалось прочитать: /m/1.gguf (bad 1)."],
    [
      { count: 0, errors: failures(3) },
      "Новые модели не найдены. Не удалось прочитать: /m/1.gguf (bad 1); /m/2.gguf (bad 2); /m/3.gguf (bad 3).",
    ],
    [
      { imported: 2, errors: failures(5) },
      "Импортировано моделей: 2. Не удалось прочитать: /m/1.gguf (bad 1); /m/2.gguf (bad 2); /m/3.gguf (bad 3) и ещё 2.",
    ],
  ])("%j", (answer, text) => {
    expect(importResultText(answer)).toBe(text);
  });

  test.each<[number, { model: ExternalModel; error: string }[], string]>([
    [2, [], "Добавлено моделей: 2"],
    [0, [{ model: external("a"), error: "e1" }, { model: external("b"), error: "e2" }], "Не удалось добавить: a: e1; b: e2"],
    [1, [{ model: external("b"), error: "e2" }], "Добавлено моделей: 1. Не удалось добавить: b: e2"],
  ])("added %i with %j", (added, failed, text) => {
    expect(addExternalText(added, failed)).toBe(text);
  });
});

describe("imports", () => {
  test.each<[string, (rig: Rig) => void, string | null]>([
    ["the picker closed", (rig) => (rig.bridge.chosenFolder = null), null],
    ["the picker failed", (rig) => (rig.bridge.chooseRuntimeImportDir = () => Promise.reject(new Error("no dialog"))), "no dialog"],
    ["the runtime is not running", (rig) => (rig.runtime.failWith.import = new TypeError("Failed to fetch")), "Runtime Zendrik не отвечает. Запустите его в настройках и повторите."],
    ["two models imported", (rig) => (rig.runtime.importAnswers = [{ imported: 2 }]), "Импортировано моделей: 2."],
  ])("a folder import: %s", async (_name, arrange, text) => {
    const rig = makeRig();
    arrange(rig);
    expect(await rig.library.importFolder()).toBe(text);
    expect(rig.library.state().message).toBe(text);
    const imported = rig.runtime.calls.includes("import /home/u/gguf");
    expect(imported).toBe(text !== null && text !== "no dialog");
  });

  test("other applications' models: known are the installed paths and addresses", async () => {
    const rig = makeRig();
    rig.runtime.list = [
      { id: "a", name: "a", file_path: "/data/models/a.gguf", source_url: "https://h/a.gguf" },
      { id: "b", name: "b", file_path: "/data/models/b.gguf" },
    ];
    rig.bridge.external = [{ source: "Ollama", name: "llama3:8b", path: "/o/blob", sizeBytes: 5, needsLink: true, imported: false }];
    await rig.library.discoverExternal();
    expect(rig.bridge.lastKnown).toEqual(["/data/models/a.gguf", "https://h/a.gguf", "/data/models/b.gguf"]);
    expect(rig.library.state().external).toEqual(rig.bridge.external);
  });

  test.each<[string, (rig: Rig) => void, string]>([
    ["both added", () => undefined, "Добавлено моделей: 2"],
    [
      "one file missing",
      (rig) => (rig.bridge.prepared = async (path) => (path.endsWith("b") ? Promise.reject(`Файл модели не найден: ${path}`) : "/data/models/imported/a")),
      "Добавлено моделей: 1. Не удалось добавить: b: Файл модели не найден: /store/b",
    ],
    [
      "the runtime refuses both",
      (rig) => (rig.runtime.importAnswers = [{ imported: 0, errors: [{ path: "/x", error: "not a GGUF file" }] }]),
      "Не удалось добавить: a: not a GGUF file; b: not a GGUF file",
    ],
    [
      "the runtime is not running",
      (rig) => (rig.runtime.failWith.import = new TypeError("Failed to fetch")),
      "Не удалось добавить: a: Runtime Zendrik не отвечает. Запустите его в настройках и повторите.; b: Runtime Zendrik не отвечает. Запустите его в настройках и повторите.",
    ],
  ])("adding: %s", async (_name, arrange, text) => {
    const rig = makeRig();
    arrange(rig);
    const already = { ...external("c"), imported: true };
    expect(await rig.library.addExternal([external("a"), already, external("b")])).toBe(text);
    expect(rig.runtime.calls.some((c) => c.endsWith("/c"))).toBe(false);
    expect(rig.bridge.lastModelsDir).toBe("/data/models");
    expect(rig.library.state().message).toBe(text);
    // Discovery runs again, so added models show as already in Zendrik.
    expect(rig.library.state().external).not.toBeNull();
  });
});

describe("installed models", () => {
  const listed = [{ id: "m1", name: "Qwen3 8B", recommended_settings: { context_size: 32768 } }];

  test.each<[string, number | null, number, number | undefined]>([
    ["the model's own setting", 4096, 16384, 4096],
    ["the runtime's default", null, 16384, 16384],
    ["the recommended size", null, 0, 32768],
  ])("load uses %s", async (_name, own, runtimeDefault, expected) => {
    const rig = makeRig();
    rig.runtime.list = listed;
    await rig.library.refreshInstalled();
    if (own !== null) rig.contexts.set("m1", own);
    rig.options.contextLength = runtimeDefault;
    await rig.library.load("m1");
    expect(rig.runtime.bodies.at(-1)).toEqual({ contextSize: expected });
  });

  test.each<["load" | "unload" | "remove", string]>([
    ["load", "Qwen3 8B загружена."],
    ["unload", "Qwen3 8B выгружена."],
    ["remove", "Qwen3 8B удалена."],
  ])("%s: its message, gone after 6 seconds", async (action, text) => {
    const rig = makeRig();
    rig.runtime.list = listed;
    await rig.library.refreshInstalled();
    await rig.library[action]("m1");
    expect(rig.library.state().message).toBe(text);
    rig.clock.advance(MESSAGE_MS - 1);
    expect(rig.library.state().message).toBe(text);
    rig.clock.advance(1);
    await until(() => rig.library.state().message === null, "the message to clear");
  });

  test("a failed action shows the runtime's text; a newer message is not cleared by an older one's timer", async () => {
    const rig = makeRig();
    rig.runtime.list = listed;
    await rig.library.refreshInstalled();
    rig.runtime.failWith.unload = new Error("runtime unload: HTTP 409");
    await rig.library.unload("m1");
    expect(rig.library.state().message).toBe("runtime unload: HTTP 409");
    rig.clock.advance(MESSAGE_MS - 1);
    await rig.library.load("m1");
    rig.clock.advance(1);
    // One task later every callback of the first message's timer has run.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(rig.library.state().message).toBe("Qwen3 8B загружена.");
  });

  test("a runtime that does not answer empties the list", async () => {
    const rig = makeRig();
    rig.runtime.failWith.models = new TypeError("Failed to fetch");
    await rig.library.refreshInstalled();
    expect(rig.library.state()).toMatchObject({ installed: [], runtimeReachable: false });
  });
});

describe("download by link", () => {
  test.each([
    ["https://host/models/Tiny%20Model.Q4_K_M.gguf", "Tiny Model.Q4_K_M"],
    ["https://host/models/tiny.GGUF?download=1", "tiny"],
    ["https://host/", "model"],
    ["relative/path/m.gguf", "m"],
  ])("the name of %s", (url, name) => {
    expect(nameFromUrl(url)).toBe(name);
  });

  test("needs a URL; sends only the fields given; answers the model's id", async () => {
    const rig = makeRig();
    expect(await rig.library.downloadByLink({ name: "", sourceUrl: "  ", family: "", parameters: "", quantization: "" })).toBe(
      "Укажите URL GGUF-модели.",
    );
    expect(rig.runtime.calls).not.toContain("pull");
    rig.runtime.pullAnswers = [{ id: "tiny-1" }];
    const text = await rig.library.downloadByLink({ name: "", sourceUrl: "https://h/tiny.gguf", family: "llama", parameters: " ", quantization: "Q4_0" });
    expect(text).toBe("Скачивание началось: tiny-1");
    expect(rig.runtime.bodies.at(-1)).toEqual({ name: "tiny", source_url: "https://h/tiny.gguf", family: "llama", parameters: undefined, quantization: "Q4_0" });
  });
});
