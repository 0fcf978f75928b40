import { afterEach, describe, expect, test } from "vitest";
import { importedTitle, loadAccountChats } from "./loading";

const NOW = 1_700_000_000_000;
const set = (key: string, value: unknown) => localStorage.setItem(key, JSON.stringify(value));
const get = (key: string) => localStorage.getItem(key);
const always = () => true;

afterEach(() => localStorage.clear());

describe("loading an account's chats", () => {
  test("legacy names move to the current ones; an existing new key wins", () => {
    set("zendrik_kavorent_chat_sessions_v1", { sessions: [{ id: "chat-1-a", title: "Старый" }] });
    set("zendrik-kavorent.chat.ana.chat-1-a", [{ role: "user", content: "old" }]);
    set("zendrik-kavorent.chat.ana.chat-2-b", ["legacy"]);
    set("zendrik-desktop.chat.ana.chat-2-b", ["kept"]);
    const loaded = loadAccountChats("ana", always, NOW);
    expect(loaded.sessions.map((s) => s.title)).toEqual(["Старый"]);
    expect(get("zendrik_kavorent_chat_sessions_v1")).toBeNull();
    expect(get("zendrik-kavorent.chat.ana.chat-1-a")).toBeNull();
    expect(JSON.parse(get("zendrik-desktop.chat.ana.chat-1-a")!)).toEqual([{ role: "user", content: "old" }]);
    expect(JSON.parse(get("zendrik-desktop.chat.ana.chat-2-b")!)).toEqual(["kept"]);
  });

  test.each([
    ["no scoped list: the unscoped keys move", {}, true],
    ["a scoped list exists: they stay", { scoped: true }, false],
    ["the chats' messages are mostly another account's: they stay", { otherOwner: true }, false],
  ])("%s", (_name, setup: { scoped?: boolean; otherOwner?: boolean }, moved) => {
    set("zendrik_desktop_chat_sessions_v1", { sessions: [{ id: "chat-1-a" }, { id: "chat-2-b" }] });
    set("zendrik_desktop_projects_v1", [{ id: "project-1-a", name: "Сайт" }]);
    set("zendrik-desktop.design.files.v1", []);
    if (setup.scoped) set("zendrik_desktop_chat_sessions_v1:ana", { sessions: [] });
    set(`zendrik-desktop.chat.${setup.otherOwner ? "bob" : "ana"}.chat-1-a`, [1]);
    set(`zendrik-desktop.chat.${setup.otherOwner ? "bob" : "ana"}.chat-2-b`, [1]);
    set("zendrik-desktop.chat.ana.chat-3-c", [1]);
    const loaded = loadAccountChats("ana", always, NOW);
    expect(get("zendrik_desktop_chat_sessions_v1") === null).toBe(moved);
    expect(get("zendrik-desktop.design.files.v1:ana") !== null).toBe(moved);
    expect(loaded.projects.length).toBe(moved ? 1 : 0);
    expect(loaded.sessions.length).toBe(moved ? 2 : 0);
  });

  test("oldest-format lists become titled chats under a chat id key", () => {
    const messages = [
      { role: "assistant", content: "Привет", timestamp: NOW - 5000 },
      { role: "user", content: "  \n ", timestamp: NOW - 4000 },
      { role: "user", content: "Как   настроить\nсборку?", timestamp: NOW - 3000 },
      { role: "assistant", content: "Так", timestamp: NOW - 1000 },
    ];
    set("zendrik-desktop.chat.ana", messages);
    set("zendrik-desktop.chat.session.ana.chat-9-z", ["session key"]);
    set("zendrik-desktop.chat.empty", []);
    const loaded = loadAccountChats("ana", always, NOW);
    expect(loaded.sessions).toHaveLength(1);
    const [chat] = loaded.sessions;
    expect(chat).toMatchObject({ title: "Как настроить сборку?", createdAt: NOW - 5000, updatedAt: NOW - 1000 });
    expect(get("zendrik-desktop.chat.ana")).toBeNull();
    expect(JSON.parse(get(`zendrik-desktop.chat.ana.${chat.id}`)!)).toEqual(messages);
    expect(get("zendrik-desktop.chat.session.ana.chat-9-z")).not.toBeNull();
    expect(get("zendrik-desktop.chat.empty")).not.toBeNull();
    expect(JSON.parse(get("zendrik_desktop_chat_sessions_v1:ana")!).sessions[0].id).toBe(chat.id);
  });

  test.each([
    [[{ role: "user", content: "a".repeat(54) }], "a".repeat(54)],
    [[{ role: "user", content: `${"я".repeat(50)}  ${"b".repeat(10)}` }], `${"я".repeat(50)}...`],
    [[{ role: "assistant", content: "x" }], "Импортированный чат"],
  ])("imported title of %j", (messages, title) => {
    expect(importedTitle(messages)).toBe(title);
  });

  test("untitled chats without stored messages are dropped; the rest is sorted", () => {
    set("zendrik_desktop_chat_sessions_v1:ana", {
      activeChatId: "chat-2-b",
      sessions: [
        { id: "chat-1-a", title: "Новый чат", updatedAt: 5 },
        { id: "chat-2-b", title: "", updatedAt: 6 },
        { id: "chat-3-c", title: "Старый", updatedAt: 1, pinned: true },
        { id: "chat-4-d", title: "Свежий", updatedAt: 9 },
        { title: "без id" },
      ],
    });
    set("zendrik-desktop.chat.ana.chat-2-b", [1]);
    const local = loadAccountChats("ana", (id) => get(`zendrik-desktop.chat.ana.${id}`) !== null, NOW);
    expect(local.sessions.map((s) => s.id)).toEqual(["chat-3-c", "chat-4-d", "chat-2-b"]);
    const native = loadAccountChats("ana", always, NOW);
    expect(native.sessions.map((s) => s.id)).toEqual(["chat-3-c", "chat-4-d", "chat-2-b", "chat-1-a"]);
  });
});
