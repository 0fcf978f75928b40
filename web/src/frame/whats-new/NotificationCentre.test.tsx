// The notification centre in the DOM: its tabs over the release entries and
// the account's notices, opening a notice marks it read, and an account
// change starts it afresh on the new account's notices.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { setSessionUser } from "../account";
import { STORAGE_KEYS } from "../storage/keys";
import { NotificationCentre } from "./NotificationCentre";

vi.mock("../invoke", () => ({ invokeCommand: (cmd: string) => (cmd === "plugin:app|version" ? Promise.resolve("0.0.16") : Promise.reject(new Error(cmd))) }));
vi.mock("../../chat/sessions/shared", () => ({ chatsStore: () => ({ selectChat: () => {} }) }));

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

const notice = (id: string, addedAt: string) => ({ id, kind: "complete", chatId: "c1", title: "Ответ готов", place: "Чат", body: "Готово", addedAt });

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  localStorage.clear();
  localStorage.setItem(`${STORAGE_KEYS.notifications}:u-1`, JSON.stringify({ items: [notice("complete:c1:a", "2026-10-22T08:00:00Z")], read: [], dismissed: [] }));
  localStorage.setItem(`${STORAGE_KEYS.notifications}:u-2`, JSON.stringify({ items: [notice("complete:c1:b", "2026-10-19T08:00:00Z")], read: [], dismissed: [] }));
  setSessionUser({ id: "u-1" });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  setSessionUser(null);
});

const button = (name: string) => host.querySelector<HTMLButtonElement>(`[aria-label="${name}"]`)!;
const tab = (name: string) => [...host.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((t) => t.textContent === name)!;
const rows = () => [...host.querySelectorAll(".notification-centre__item")].map((row) => row.getAttribute("data-id"));
const selected = () => host.querySelector('[role="tab"][aria-selected="true"]')?.textContent;

test("tabs split updates from notices; opening a notice marks it read; an account change resets the centre", async () => {
  await act(async () => root.render(<NotificationCentre />));
  expect(button("Уведомления").textContent).toContain("1");
  await act(async () => button("Уведомления").click());
  expect(rows()).toEqual(["complete:c1:a", "release:0.0.16", "release:0.0.15"]);
  expect(host.querySelector('[data-id="release:0.0.16"] p')?.textContent).toBe("Аккаунты не пересекаются. Вход и регистрация. Навыки и плагины");
  await act(async () => tab("Обновления").click());
  expect(rows()).toEqual(["release:0.0.16", "release:0.0.15"]);
  await act(async () => tab("Сообщения").click());
  expect(rows()).toEqual(["complete:c1:a"]);

  await act(async () => setSessionUser({ id: "u-2" }));
  expect(host.querySelector(".notification-centre")).toBeNull();
  await act(async () => button("Уведомления").click());
  expect(selected()).toBe("Все");
  expect(rows()).toEqual(["release:0.0.16", "release:0.0.15", "complete:c1:b"]);

  await act(async () => host.querySelector<HTMLButtonElement>('[data-id="complete:c1:b"] .notification-centre__open')!.click());
  expect(JSON.parse(localStorage.getItem(`${STORAGE_KEYS.notifications}:u-2`)!).read).toEqual(["complete:c1:b"]);
  expect(host.querySelector(".notification-centre")).toBeNull();
  expect(button("Уведомления").textContent).not.toMatch(/\d/);
});
