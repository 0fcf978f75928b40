// @vitest-environment node
import { describe, expect, test } from "vitest";
import { newChatId, newProjectId, normaliseProject, normaliseSession, sortSessions } from "./records";
import { folderIdOf, openChatsByFolder, projectFolders } from "./projects";

const NOW = 1_700_000_000_000;

describe("records", () => {
  test("ids carry the time and six base-36 characters", () => {
    expect(newChatId(NOW)).toMatch(/^chat-1700000000000-[0-9a-z]{6}$/);
    expect(newProjectId(NOW)).toMatch(/^project-1700000000000-[0-9a-z]{6}$/);
  });

  test.each([
    ["blank title", { id: "c", title: "  " }, { title: "Новый чат", createdAt: NOW, updatedAt: NOW }],
    ["missing update takes creation", { id: "c", createdAt: 5 }, { createdAt: 5, updatedAt: 5 }],
    ["missing creation takes update", { id: "c", updatedAt: 7 }, { createdAt: 7, updatedAt: 7 }],
    ["flags only when true", { id: "c", pinned: "yes", trashed: true }, { pinned: false, trashed: true, archived: false }],
    ["unknown state dropped", { id: "c", state: "weird" }, { state: null }],
    ["known state kept", { id: "c", state: "needs_input" }, { state: "needs_input" }],
    ["project fields", { id: "c", projectId: 3, projectName: "Сайт" }, { projectId: null, projectName: "Сайт" }],
  ])("session: %s", (_name, stored, expected) => {
    expect(normaliseSession(stored, NOW)).toMatchObject(expected);
  });

  test("a session without an id is dropped", () => {
    expect(normaliseSession({ title: "x" }, NOW)).toBeNull();
  });

  test("pinned first, then newest", () => {
    const s = (id: string, updatedAt: number, pinned = false) => normaliseSession({ id, updatedAt, pinned }, NOW)!;
    expect(sortSessions([s("a", 1), s("b", 3), s("c", 2, true), s("d", 0, true)]).map((x) => x.id)).toEqual([
      "c", "d", "b", "a",
    ]);
  });

  test.each([
    ["name trimmed", { id: "p", name: "  Сайт " }, { name: "Сайт", path: null, pinned: false }],
    ["long texts cut", { id: "p", name: "x", description: "d".repeat(600), icon: "i".repeat(50) }, { description: "d".repeat(500), icon: "i".repeat(48) }],
    [
      "tags trimmed, cut, distinct, at most 8",
      { id: "p", name: "x", tags: [" a ", "a", 5, "", "t".repeat(40), "b", "c", "d", "e", "f", "g", "h"] },
      { tags: ["a", "t".repeat(32), "b", "c", "d", "e", "f", "g"] },
    ],
    ["cover position clamped", { id: "p", name: "x", coverPositionY: 140 }, { coverPositionY: 100 }],
  ])("project: %s", (_name, stored, expected) => {
    expect(normaliseProject(stored, NOW)).toMatchObject(expected);
  });

  test.each([[{ name: "x" }], [{ id: "p", name: "  " }]])("project %j is dropped", (stored) => {
    expect(normaliseProject(stored, NOW)).toBeNull();
  });

  test("lost projects become pseudo folders, sorted with Russian collation", () => {
    const projects = [
      normaliseProject({ id: "project-1", name: "ёлка" }, NOW)!,
      normaliseProject({ id: "project-2", name: "Яблоко" }, NOW)!,
      normaliseProject({ id: "project-3", name: "Жук", pinned: true }, NOW)!,
    ];
    const chat = (id: string, fields: object) => normaliseSession({ id, ...fields }, NOW)!;
    const sessions = [
      chat("a", { projectId: "project-gone", projectName: "Архив" }),
      chat("b", { projectId: null, projectName: "архив" }),
      chat("c", { projectName: "Корзинный", trashed: true }),
      chat("d", { projectId: "project-1", projectName: "ёлка" }),
    ];
    const folders = projectFolders(projects, sessions);
    expect(folders.map((f) => [f.id, f.pseudo])).toEqual([
      ["project-3", false],
      ["name:архив", true],
      ["project-1", false],
      ["project-2", false],
    ]);
    // The panel's one-pass split puts every open chat where `folderIdOf` says, in order.
    const more = [...sessions, chat("e", {}), chat("f", { projectId: "project-1", archived: true }), chat("g", { projectId: "project-1" })];
    const { byFolder, loose } = openChatsByFolder(more, projects);
    expect([...byFolder].map(([id, chats]) => [id, chats.map((c) => c.id)])).toEqual([
      ["name:архив", ["a", "b"]],
      ["project-1", ["d", "g"]],
    ]);
    expect(loose.map((c) => c.id)).toEqual(["e"]);
    for (const [id, chats] of byFolder) for (const c of chats) expect(folderIdOf(c, projects)).toBe(id);
  });
});
