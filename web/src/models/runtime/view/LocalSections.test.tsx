// The local-model sections of the settings: every field they show carries
// a name, and the model filter of «Мои модели» a visible label.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test, vi } from "vitest";
import { readSettings } from "../../../settings/store";
import { HardwareSection, LocalApiSection, LocalModelsSection, ModelDefaultsSection } from "./LocalSections";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

// The runtime's model list as its HTTP API answers it.
function runtimeAnswers(models: { id: string; name: string }[]) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => new Response(JSON.stringify(String(url).endsWith("/api/models") ? { models } : {}), { status: 200 })),
  );
}

// The field's name: its label (by `for` or around it), aria-labelledby or
// aria-label; empty when it has none.
function nameOf(field: Element): string {
  const byFor = field.id ? document.querySelector(`label[for="${CSS.escape(field.id)}"]`) : null;
  const around = field.closest("label");
  const byIds = (field.getAttribute("aria-labelledby") ?? "")
    .split(/\s+/)
    .filter(Boolean)
    .map((id) => document.getElementById(id)?.textContent ?? "")
    .join(" ");
  return (byFor?.textContent || around?.textContent || byIds || field.getAttribute("aria-label") || "").trim();
}

const SECTIONS = [
  ["Мои модели", LocalModelsSection],
  ["API локальной модели", LocalApiSection],
  ["Настройка модели", ModelDefaultsSection],
  ["Оборудование", HardwareSection],
] as const;

test.each(SECTIONS)("«%s» names every field", async (title, View) => {
  runtimeAnswers([]);
  const host = document.body.appendChild(document.createElement("div"));
  await act(async () => createRoot(host).render(<View settings={readSettings()} />));
  expect(host.querySelector("h2")?.textContent).toBe(title);
  const fields = [...host.querySelectorAll("input, select, textarea")];
  expect(fields.length).toBeGreaterThan(0);
  expect(fields.filter((field) => nameOf(field) === "").map((field) => field.outerHTML)).toEqual([]);
});

test("the local API's port field, shown while the port is edited, has its name", async () => {
  runtimeAnswers([]);
  const host = document.body.appendChild(document.createElement("div"));
  await act(async () => createRoot(host).render(<LocalApiSection settings={readSettings()} />));
  await act(async () => (host.querySelector("[data-port-edit]") as HTMLButtonElement).click());
  const field = host.querySelector("[data-port-input]");
  expect(field).not.toBeNull();
  expect(nameOf(field!)).toBe("Порт локального API");
});

test("«Мои модели» shows its filter under a visible label and filters the runtime's list by it", async () => {
  runtimeAnswers([
    { id: "qwen3:8b", name: "qwen3:8b" },
    { id: "gemma3:1b", name: "gemma3:1b" },
  ]);
  const host = document.body.appendChild(document.createElement("div"));
  await act(async () => createRoot(host).render(<LocalModelsSection settings={readSettings()} />));
  await vi.waitFor(() => expect(host.querySelectorAll("[data-model]").length).toBe(2));
  const filter = host.querySelector<HTMLInputElement>('input[type="search"]')!;
  expect(nameOf(filter)).toBe("Поиск");
  const label = host.querySelector(`label[for="${CSS.escape(filter.id)}"]`)!;
  expect(label.getAttribute("aria-hidden")).toBeNull();
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(filter, "GEMMA");
    filter.dispatchEvent(new Event("input", { bubbles: true }));
  });
  expect([...host.querySelectorAll("[data-model]")].map((row) => row.getAttribute("data-model"))).toEqual(["gemma3:1b"]);
});
