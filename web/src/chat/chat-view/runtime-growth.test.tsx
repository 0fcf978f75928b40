// The composer's context guard for the chat's model, and the offer to raise
// the local runtime's window: the setting it writes and the restart of the
// runtime it asks the runtime manager for.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, test } from "vitest";
import type { ModelEntry } from "../../models/entry";
import { useRuntimeManager, type RuntimeManager } from "../../models/runtime/manager";
import type { RuntimeOptions } from "../../models/runtime/options";
import { ContextGuardBanner } from "../../models/view/ContextGuardBanner";
import { defaultSettings, type SettingsRecord } from "../../settings/record";
import { readSettings, resetSettingsCache, updateSettings } from "../../settings/store";
import type { ChatMessage } from "../messages";
import { chatGuard } from "./runtime-growth";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const GIB = 1024 ** 3;
const entry = (provider: ModelEntry["provider"], context: number, size = 4 * GIB): ModelEntry =>
  ({ id: provider === "kavorent" ? "qwen" : `${provider}:m`, name: "qwen", provider, context_size: context, size }) as ModelEntry;
const settings = (contextLength: number): SettingsRecord => {
  const record = defaultSettings();
  return { ...record, runtime: { ...record.runtime, contextLength } };
};
const chat = (chars: number): ChatMessage[] => [{ id: "user-1", role: "user", content: "x".repeat(chars), timestamp: 1 }];

let restore = () => undefined as void;
afterEach(() => {
  restore();
  localStorage.clear();
  resetSettingsCache();
  document.body.replaceChildren();
});

describe("the chat's context guard", () => {
  test.each([
    ["a cloud model: its own window, no offer", entry("api", 6_000), settings(4_096), { availableBytes: 16 * GIB }, 6_000, null],
    ["the runtime with a window of its own: that window, raised to clear the warning", entry("kavorent", 32_768), settings(4_096), { availableBytes: 16 * GIB }, 4_096, 8_192],
    ["a long chat asks for more, within the model's own window", entry("kavorent", 32_768), settings(4_096), { availableBytes: 16 * GIB }, 4_096, 16_384, 50_000],
    ["free memory bounds the offer", entry("kavorent", 32_768), settings(4_096), { availableBytes: 4 * GIB + 0.9 * GIB }, 4_096, 12_288, 50_000],
    ["memory not known yet: no offer", entry("kavorent", 32_768), settings(4_096), null, 4_096, null],
    ["an offer no larger than the window raises nothing", entry("kavorent", 4_096), settings(0), { availableBytes: 16 * GIB }, 4_096, null],
  ])("%s", (_name, model, record, memory, window, offered, chars = 100) => {
    const guard = chatGuard(model, record, chat(chars), memory);
    expect(guard.window).toBe(window);
    expect(guard.statedWindow).toBe(model.context_size);
    const host = document.body.appendChild(document.createElement("div"));
    act(() => createRoot(host).render(<ContextGuardBanner {...guard} />));
    const grow = host.querySelector(".context-guard__grow");
    expect(grow === null ? null : Number(grow.getAttribute("data-tokens"))).toBe(offered);
  });

  test("without memory to spare the banner says why and offers nothing", () => {
    const guard = chatGuard(entry("kavorent", 32_768, 6 * GIB), settings(4_096), chat(100), { availableBytes: 6 * GIB });
    const host = document.body.appendChild(document.createElement("div"));
    act(() => createRoot(host).render(<ContextGuardBanner {...guard} />));
    expect(host.querySelector(".context-guard__grow")).toBeNull();
    expect(host.querySelector("[data-shortage]")?.textContent).toBe("памяти не хватает. Увеличить нельзя: модель занимает 6.0 ГБ, свободно 6.0 ГБ.");
  });

  test("«Увеличить до 8k» writes the runtime's window and restarts the runtime with it", async () => {
    const restarts: RuntimeOptions[] = [];
    let finish = () => undefined as void;
    restore = useRuntimeManager({
      restart: (options: RuntimeOptions) => {
        restarts.push(options);
        return new Promise((resolve) => (finish = () => resolve({ state: "running" })));
      },
    } as unknown as RuntimeManager);
    updateSettings("runtime.contextLength", 4_096);
    const guard = chatGuard(entry("kavorent", 32_768), readSettings(), chat(100), { availableBytes: 16 * GIB });
    const host = document.body.appendChild(document.createElement("div"));
    act(() => createRoot(host).render(<ContextGuardBanner {...guard} />));
    const grow = host.querySelector(".context-guard__grow") as HTMLButtonElement;
    expect(grow.textContent).toBe("Увеличить до 8k");
    await act(async () => grow.click());
    expect(readSettings().runtime.contextLength).toBe(8_192);
    expect(restarts.map((options) => options.contextLength)).toEqual([8_192]);
    expect(grow.disabled).toBe(true);
    await act(async () => finish());
    expect(grow.disabled).toBe(false);
  });
});
