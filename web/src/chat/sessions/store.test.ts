import { afterEach, describe, expect, test } from "vitest";
import { createChatsStore, DELETE_FAILED } from "./store";
import type { ChatStoreClient } from "./store-client";

afterEach(() => localStorage.clear());

function setup(options: { writeOk?: boolean } = {}) {
  let clock = 1_000;
  let account: string | null = "ana";
  const written: [string, unknown[]][] = [];
  const messages = {
    write: async (key: string, list: unknown[]) => {
      written.push([key, list]);
      return options.writeOk ?? true;
    },
  } as unknown as ChatStoreClient;
  const store = createChatsStore({ messages, native: () => true, currentAccount: () => account, now: () => (clock += 10) });
  store.load("ana");
  return { store, written, setAccount: (a: string | null) => (account = a), ids: () => store.getState().sessions.map((s) => s.id) };
}

const saved = (account: string) => JSON.parse(localStorage.getItem(`zendrik_desktop_chat_sessions_v1:${account}`) ?? "null");

describe("chat operations", () => {
  test("a created chat never sent leaves no record; commit lists it in front", () => {
    const { store, ids } = setup();
    const id = store.createChat();
    expect(store.getState().activeChatId).toBe(id);
    expect(ids()).toEqual([]);
    expect(store.commitChat(id, { title: "" })).toBe(true);
    expect(store.getState().sessions[0]).toMatchObject({ id, title: "Новый чат" });
    expect(saved("ana").sessions.map((s: { id: string }) => s.id)).toEqual([id]);
  });

  test("trashing the active chat selects the first open chat, else a fresh one; restore keeps its place", () => {
    const { store, ids } = setup();
    for (const id of ["a", "b", "c"]) store.commitChat(id, { title: id });
    store.updateChat("b", { archived: true }, false);
    store.selectChat("c");
    store.trashChat("c");
    expect(store.getState().activeChatId).toBe("a");
    expect(store.getState().sessions.find((s) => s.id === "c")).toMatchObject({ trashed: true, pinned: false });
    expect(store.commitChat("c", { title: "again" })).toBe(false);
    expect(store.selectChat("c")).toBe(false);
    store.trashChat("a");
    expect(store.getState().activeChatId).toMatch(/^chat-/);
    store.restoreChat("c");
    expect(ids()).toEqual(["c", "b", "a"]);
    expect(store.getState().sessions[0]).toMatchObject({ trashed: false, deletedAt: null });
  });

  test("permanent delete clears the stored list, then every key of the chat", async () => {
    const { store, written, ids } = setup();
    store.commitChat("a", {});
    store.commitChat("b", {});
    localStorage.setItem("zendrik-desktop.chat.ana.a", "[]");
    localStorage.setItem("zendrik-desktop.chat.session.ana.a", "{}");
    localStorage.setItem("zendrik-desktop.chat.session.a.draft", "{}");
    localStorage.setItem("zendrik-desktop.chat.session.ana.b", "{}");
    localStorage.setItem("zendrik-desktop.chat.ana.b", "[]");
    expect(await store.deleteChat("a")).toBe(false);
    store.trashChat("a");
    expect(await store.deleteChat("a")).toBe(true);
    expect(written).toEqual([["zendrik-desktop.chat.ana.a", []]]);
    expect(ids()).toEqual(["b"]);
    expect(Object.keys(localStorage).filter((k) => k.endsWith(".a") || k.includes(".a."))).toEqual([]);
    expect(localStorage.getItem("zendrik-desktop.chat.session.ana.b")).toBe("{}");
    expect(localStorage.getItem("zendrik-desktop.chat.ana.b")).toBe("[]");
  });

  test("a failed permanent delete keeps the chat and shows the error", async () => {
    const { store, ids } = setup({ writeOk: false });
    store.commitChat("a", {});
    store.trashChat("a");
    expect(await store.deleteChat("a")).toBe(false);
    expect(ids()).toEqual(["a"]);
    expect(store.getState().error).toBe(DELETE_FAILED);
  });

  test("projects: rename reaches the chats, delete leaves the name, moving drops the work tree", () => {
    const { store } = setup();
    expect(store.createProject("   ")).toBeNull();
    const project = store.createProject("  Сайт ")!;
    store.commitChat("a", {});
    store.moveChat("a", project);
    store.updateChat("a", { worktreePath: "/w/a" }, false);
    store.renameProject(project.id, "Портал");
    expect(store.getState().sessions[0]).toMatchObject({ projectId: project.id, projectName: "Портал", worktreePath: "/w/a" });
    store.deleteProject(project.id);
    expect(store.getState().sessions[0]).toMatchObject({ projectId: null, projectName: "Портал" });
    store.moveChat("a", null);
    expect(store.getState().sessions[0]).toMatchObject({ projectId: null, projectName: null, worktreePath: null });
  });

  test("pin and archive keep the time; rename touches it", () => {
    const { store } = setup();
    store.commitChat("a", {});
    const before = store.getState().sessions[0].updatedAt;
    store.updateChat("a", { pinned: true }, false);
    store.updateChat("a", { archived: true }, false);
    expect(store.getState().sessions[0].updatedAt).toBe(before);
    store.updateChat("a", { title: "Новое имя" });
    expect(store.getState().sessions[0].updatedAt).toBeGreaterThan(before);
  });

  test("nothing is saved under an account that is no longer current", () => {
    const { store, setAccount } = setup();
    store.commitChat("a", {});
    setAccount("bob");
    store.commitChat("b", {});
    expect(saved("ana").sessions).toHaveLength(1);
    expect(saved("bob")).toBeNull();
    store.load("bob");
    expect(store.getState().sessions).toEqual([]);
  });
});

describe("classification at start", () => {
  test("up to 60 unclassified chats are read without caching and get their state", async () => {
    const { classifyAtStart, CLASSIFY_LIMIT } = await import("./classify");
    const { store } = setup();
    for (let i = 0; i < 65; i += 1) store.commitChat(`c${i}`, {});
    store.updateChat("c64", { state: "paused" }, false);
    const reads: [string, boolean | undefined][] = [];
    const messages = {
      read: async (key: string, keep?: boolean) => {
        reads.push([key, keep]);
        return [{ role: "user", content: "?" }];
      },
    } as unknown as ChatStoreClient;
    await classifyAtStart(store, messages);
    expect(reads).toHaveLength(CLASSIFY_LIMIT);
    expect(reads.every(([key, keep]) => key.startsWith("zendrik-desktop.chat.ana.") && keep === false)).toBe(true);
    expect(store.getState().sessions.filter((s) => s.state === "unanswered")).toHaveLength(CLASSIFY_LIMIT);
    expect(store.getState().sessions.find((s) => s.id === "c64")?.state).toBe("paused");
  });
});
