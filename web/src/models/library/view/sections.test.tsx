// The page's sections over a fake library: what each action asks of the
// library, the delete's second click, the link form's check, and the
// variant action for each state of a download.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, test } from "vitest";
import type { DownloadState, ExternalModel, InstalledModel, LibraryState, ModelLibrary, Variant } from "../types";
import { FoundModels } from "./FoundModels";
import { ImportSection } from "./ImportSection";
import { InstalledModels } from "./InstalledModels";
import { machineIcon, Recommendations } from "./Recommendations";
import { VariantAction } from "./VariantAction";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => document.body.replaceChildren());

const STATE: LibraryState = {
  families: [],
  variants: [],
  machine: null,
  offline: false,
  remoteFetchedAt: null,
  refreshing: false,
  installed: [],
  runtimeReachable: true,
  external: null,
  message: null,
};

// A library that records what it was asked and answers each result text.
function fakeLibrary(): { library: ModelLibrary; calls: [string, unknown][] } {
  const calls: [string, unknown][] = [];
  const asked =
    <T,>(name: string, answer: T) =>
    async (arg?: unknown) => {
      calls.push([name, arg]);
      return answer;
    };
  const library: ModelLibrary = {
    state: () => STATE,
    subscribe: () => () => undefined,
    refresh: asked("refresh", undefined),
    refreshInstalled: asked("refreshInstalled", undefined),
    recommend: () => [],
    download: asked("download", undefined),
    cancel: asked("cancel", undefined),
    downloadByLink: asked("downloadByLink", "Скачивание началось: custom"),
    importFolder: asked("importFolder", "Импортировано моделей: 1."),
    discoverExternal: asked("discoverExternal", undefined),
    addExternal: asked("addExternal", "Добавлено моделей: 2"),
    load: asked("load", undefined),
    unload: asked("unload", undefined),
    remove: asked("remove", undefined),
  };
  return { library, calls };
}

function render(element: React.ReactElement): HTMLElement {
  const host = document.body.appendChild(document.createElement("div"));
  act(() => createRoot(host).render(element));
  return host;
}

async function click(host: Element, selector: string): Promise<void> {
  const button = host.querySelector<HTMLButtonElement>(selector);
  if (!button) throw new Error(`no ${selector}`);
  await act(async () => button.click());
}

const model = (id: string, status = "ready"): InstalledModel => ({
  id,
  name: id,
  status,
  progress: null,
  provider: null,
  filePath: null,
  sourceUrl: null,
  downloadedAt: null,
  contextSize: null,
  trainingContext: null,
});

describe("installed models", () => {
  test.each([
    ["the runtime does not answer", { runtimeReachable: false }, "Runtime Zendrik не запущен."],
    ["the runtime answers with no models", { runtimeReachable: true }, "Локальных моделей пока нет."],
    ["the runtime not asked yet", { runtimeReachable: null }, null],
  ])("%s", (_what, fields, text) => {
    const { library } = fakeLibrary();
    const host = render(<InstalledModels state={{ ...STATE, ...fields }} library={library} />);
    const empty = host.querySelector(".ml-empty")?.textContent ?? null;
    if (text === null) expect(empty).toBeNull();
    else expect(empty).toContain(text);
  });

  test("a delete asks for a second click; load and unload go at once", async () => {
    const { library, calls } = fakeLibrary();
    const host = render(<InstalledModels state={{ ...STATE, installed: [model("a:1b"), model("b:2b", "downloading")] }} library={library} />);
    const row = (id: string) => host.querySelector(`[data-model="${id}"]`)!;
    expect(row("b:2b").querySelector('[data-action="load"]')).toBeNull();
    await click(row("a:1b"), '[data-action="delete"]');
    expect(row("a:1b").querySelector('[data-action="delete"]')!.textContent).toBe("Нажмите ещё раз, чтобы удалить");
    expect(calls).toEqual([]);
    await click(row("a:1b"), '[data-action="load"]');
    expect(row("a:1b").querySelector('[data-action="delete"]')!.textContent).toBe("Удалить");
    await click(row("a:1b"), '[data-action="delete"]');
    await click(row("a:1b"), '[data-action="delete"]');
    await click(row("b:2b"), '[data-action="delete"]');
    await click(row("b:2b"), '[data-action="delete"]');
    expect(calls).toEqual([
      ["load", "a:1b"],
      ["remove", "a:1b"],
      ["remove", "b:2b"],
    ]);
  });
});

describe("models of other applications", () => {
  const found = (name: string, imported: boolean): ExternalModel => ({ source: "Ollama", name, path: `/store/${name}`, sizeBytes: 1e9, needsLink: true, imported });

  test("one or all of those not yet added; those added read \"Уже в Zendrik\"", async () => {
    const { library, calls } = fakeLibrary();
    const external = [found("a", false), found("b", true), found("c", false)];
    const host = render(<FoundModels state={{ ...STATE, external }} library={library} language="ru" />);
    expect(host.querySelectorAll('[data-found-state="imported"]')).toHaveLength(1);
    expect(host.querySelector('[data-action="add-all-found"]')!.textContent).toBe("Добавить все (2)");
    await click(host, '[data-action="add-all-found"]');
    expect(calls).toEqual([["addExternal", [external[0], external[2]]]]);
  });

  test.each([
    ["nothing discovered yet", null],
    ["nothing found", []],
  ])("the section is left out when %s", (_what, external) => {
    const { library } = fakeLibrary();
    const host = render(<FoundModels state={{ ...STATE, external }} library={library} language="ru" />);
    expect(host.querySelector('[data-section="found"]')).toBeNull();
  });
});

describe("import and a model by link", () => {
  async function submit(host: HTMLElement, fields: Record<string, string>): Promise<void> {
    for (const [name, value] of Object.entries(fields)) {
      const input = host.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      // React follows the value through the native setter and an input event.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
      await act(async () => input.dispatchEvent(new Event("input", { bubbles: true })));
    }
    await act(async () => host.querySelector("form")!.requestSubmit());
  }

  test.each([
    ["no URL: the form says so and nothing is sent", { name: "mine", sourceUrl: "  " }, null],
    [
      "a URL: the fields go trimmed",
      { sourceUrl: " https://example.test/m.gguf ", name: " mine ", quantization: "Q8_0" },
      { name: "mine", sourceUrl: "https://example.test/m.gguf", family: "", parameters: "", quantization: "Q8_0" },
    ],
  ])("%s", async (_what, fields, sent) => {
    const { library, calls } = fakeLibrary();
    const host = render(<ImportSection library={library} />);
    await click(host, '[data-action="own-model"]');
    await submit(host, fields);
    expect(calls).toEqual(sent === null ? [] : [["downloadByLink", sent]]);
    expect(host.querySelector('[data-result="link"]')?.textContent ?? null).toBe(sent === null ? "Укажите URL GGUF-модели." : null);
  });

});

describe("a variant's action", () => {
  const base = { installed: false, download: null } as Partial<Variant>;
  const variant = (fields: Partial<Variant>) => ({ id: "zeta:1b", ...base, ...fields }) as Variant;
  const downloading = (phase: DownloadState["phase"], text: string): DownloadState => ({ phase, fraction: phase === "downloading" ? 0.4 : null, text, modelId: null });

  test.each([
    ["idle", variant({}), false, "download", "download"],
    ["idle offline: disabled", variant({}), true, "download(disabled)", null],
    ["preparing", variant({ download: downloading("preparing", "подготовка") }), false, "cancel", "cancel"],
    ["downloading", variant({ download: downloading("downloading", "1 ГБ из 2 ГБ · 5 МБ/с") }), false, "cancel", "cancel"],
    ["failed: the error and a new download", variant({ download: downloading("failed", "Скачивание не удалось.") }), false, "download", "download"],
    ["installed", variant({ installed: true }), false, "installed", null],
  ])("%s", async (_what, shown, offline, action, clicked) => {
    const { library, calls } = fakeLibrary();
    const host = render(<VariantAction variant={shown} library={library} offline={offline} language="ru" />);
    const element = host.querySelector<HTMLButtonElement>("[data-action]")!;
    expect(element.dataset.action + (element.disabled ? "(disabled)" : "")).toBe(action);
    if (shown.download?.phase === "failed") expect(host.querySelector("[role=alert]")!.textContent).toBe("Скачивание не удалось.");
    if (clicked === null) return;
    await click(host, "[data-action]");
    expect(calls).toEqual([[clicked, "zeta:1b"]]);
  });
});

describe("this computer and its recommendations", () => {
  test.each([
    ["Ubuntu", "ubuntu"],
    ["Linux Mint", "mint"],
    ["Fedora Linux", "fedora"],
    ["Arch Linux", "arch"],
    ["Pop!_OS", "pop"],
    ["Red Hat Enterprise Linux", "rhel"],
    ["Slackware", "computer"],
    [null, "computer"],
  ])("%s has the icon %s", (name, icon) => {
    expect(machineIcon(name)).toBe(icon);
  });

  test("the system in the line, four recommendations for the slider's load, the best marked first", async () => {
    const { library } = fakeLibrary();
    const asked: [number, number][] = [];
    const picks = ["a:1b", "b:2b", "c:3b"].map((id) => ({ id, name: id, tag: id.split(":")[1], sizeBytes: 1e9, fit: "comfortable", installed: false, download: null }) as unknown as Variant);
    library.recommend = (preference, count) => (asked.push([preference, count]), picks);
    const machine = { totalBytes: 16e9, os: "Ubuntu 24.04", distribution: "Ubuntu" };
    const host = render(<Recommendations state={{ ...STATE, machine }} library={library} language="ru" />);
    expect(host.querySelector(".ml-machine__text")!.textContent).toBe("Этот компьютер · Ubuntu 24.04");
    expect(host.querySelector("[data-machine-icon]")!.getAttribute("data-machine-icon")).toBe("ubuntu");
    const best = [...host.querySelectorAll("[data-recommended]")].map((item) => [item.getAttribute("data-recommended"), item.querySelector(".ml-badge--best") !== null]);
    expect(best).toEqual([
      ["a:1b", true],
      ["b:2b", false],
      ["c:3b", false],
    ]);
    const slider = host.querySelector<HTMLInputElement>('[data-control="preference"]')!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, "0.2");
    await act(async () => slider.dispatchEvent(new Event("input", { bubbles: true })));
    expect(asked).toEqual([
      [0.5, 4],
      [0.2, 4],
    ]);
  });
});
