// Response notices against a fake shell: once per key, the setting, focus
// (errors excepted), permission asked once, and the per-account record.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setSessionUser } from "../frame/account";
import { STORAGE_KEYS } from "../frame/storage/keys";
import { resetSettingsCache, updateSettings } from "../settings/store";
import {
  NO_PERMISSION_LOG,
  normalizeNotices,
  raiseResponseNotice,
  readNotices,
  resetNoticePermission,
  sendTestNotice,
  subscribeNotices,
  TEST_OUTSIDE_SHELL_TEXT,
  type ResponseNotice,
} from "./notices";

let sent: [string, unknown][];
let granted: boolean;
let focused: boolean;

beforeEach(() => {
  sent = [];
  granted = true;
  focused = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  window.__zendrikShell = {
    invoke: async (cmd, args) => {
      sent.push([cmd, args]);
      if (cmd === "plugin:notification|is_permission_granted") return granted;
      if (cmd === "plugin:notification|request_permission") return granted ? "granted" : "denied";
      return null;
    },
    callback: () => 1,
    dropCallback: () => {},
  };
  setSessionUser({ id: "ann" });
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__zendrikShell;
  resetNoticePermission();
  setSessionUser(null);
  resetSettingsCache();
  localStorage.clear();
});

const done: ResponseNotice = { kind: "complete", chatId: "c1", eventId: "m1", title: "Мой <b>чат</b>", body: "Готово: ответ" };
const notifies = () => sent.filter(([cmd]) => cmd === "plugin:notification|notify");

describe("raising", () => {
  test("sends once per key with the sound, and keeps the notice in the account's record", async () => {
    expect(await raiseResponseNotice(done)).toBe(true);
    expect(await raiseResponseNotice(done)).toBe(false);
    expect(await raiseResponseNotice({ ...done, eventId: "m2" })).toBe(true);
    expect(notifies()[0]).toEqual([
      "plugin:notification|notify",
      { options: { title: "Мой <b>чат</b>", body: "Готово: ответ", sound: "Notification.wav" } },
    ]);
    expect(notifies()).toHaveLength(2);
    expect(readNotices().items.map((i) => i.id)).toEqual(["complete:c1:m2", "complete:c1:m1"]);
    const stored = JSON.parse(localStorage.getItem(`${STORAGE_KEYS.notifications}:ann`)!);
    expect(stored.items).toHaveLength(2);
  });

  test.each([
    ["a completion under focus", "complete", true, true, 0],
    ["an error under focus", "error", true, true, 1],
    ["a permission ask without focus", "permission", false, true, 1],
    ["without permission", "question", false, false, 0],
  ] as const)("%s", async (_name, kind, hasFocus, allowed, count) => {
    focused = hasFocus;
    granted = allowed;
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await raiseResponseNotice({ ...done, kind });
    expect(notifies()).toHaveLength(count);
    if (!allowed) expect(info).toHaveBeenCalledWith(NO_PERMISSION_LOG);
  });

  test("focus gained while permission is checked still skips the notification", async () => {
    window.__zendrikShell!.invoke = async (cmd, args) => {
      sent.push([cmd, args]);
      if (cmd === "plugin:notification|is_permission_granted") {
        focused = true;
        return true;
      }
      return null;
    };
    expect(await raiseResponseNotice(done)).toBe(false);
    expect(notifies()).toHaveLength(0);
  });

  test("nothing at all when the setting is off; no desktop notification outside the shell", async () => {
    updateSettings("notifications.responseComplete", false);
    await raiseResponseNotice(done);
    expect(readNotices().items).toEqual([]);
    updateSettings("notifications.responseComplete", true);
    delete window.__zendrikShell;
    expect(await raiseResponseNotice(done)).toBe(false);
    expect(readNotices().items).toHaveLength(1);
    expect(sent).toEqual([]);
  });

  test("permission is asked once, and requested when missing", async () => {
    granted = false;
    vi.spyOn(console, "info").mockImplementation(() => {});
    await raiseResponseNotice(done);
    await raiseResponseNotice({ ...done, eventId: "m2" });
    expect(sent.map(([cmd]) => cmd)).toEqual([
      "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission",
    ]);
  });
});

describe("record", () => {
  test("bounds: 100 items, the last 200 read and dismissed ids; items without id or chat dropped", () => {
    const items = Array.from({ length: 120 }, (_, i) => ({ id: `n${i}`, chatId: "c" }));
    const record = normalizeNotices({
      items: [{ id: "x" }, ...items],
      read: Array.from({ length: 250 }, (_, i) => `r${i}`),
      dismissed: ["d", 7],
    });
    expect(record.items).toHaveLength(100);
    expect(record.items[0].id).toBe("n0");
    expect(record.read).toHaveLength(200);
    expect(record.read[0]).toBe("r50");
    expect(record.dismissed).toEqual(["d"]);
  });

  test("another tab's change arrives through the storage event", () => {
    const seen: number[] = [];
    const stop = subscribeNotices((record) => seen.push(record.items.length));
    localStorage.setItem(`${STORAGE_KEYS.notifications}:ann`, JSON.stringify({ items: [{ id: "a", chatId: "c" }] }));
    window.dispatchEvent(new StorageEvent("storage", { key: `${STORAGE_KEYS.notifications}:ann` }));
    window.dispatchEvent(new StorageEvent("storage", { key: `${STORAGE_KEYS.notifications}:bob` }));
    stop();
    expect(seen).toEqual([1]);
  });
});

test("the test notification asks for permission and fails outside the shell", async () => {
  granted = false;
  await expect(sendTestNotice()).rejects.toThrow("Разрешите уведомления Zendrik Desktop в настройках ОС.");
  granted = true;
  await sendTestNotice();
  expect(notifies().at(-1)).toEqual([
    "plugin:notification|notify",
    { options: { title: "Zendrik", body: "Тестовое уведомление со звуком.", sound: "Notification.wav" } },
  ]);
  delete window.__zendrikShell;
  await expect(sendTestNotice()).rejects.toThrow(TEST_OUTSIDE_SHELL_TEXT);
});
