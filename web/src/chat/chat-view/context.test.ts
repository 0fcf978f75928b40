import { afterEach, describe, expect, test } from "vitest";
import type { ChatSession, Project } from "../sessions/records";
import type { ChatsState } from "../sessions/store";
import { HandlerRegistry } from "../tools/executor";
import { writeToolRules } from "../tools/rules";
import { chatPlace, chatPolicy, chatRegistry, folderOfCall, serveChatTools, workspaceReads } from "./context";

afterEach(() => localStorage.clear());

const session = (id: string, fields: Partial<ChatSession> = {}): ChatSession => ({
  id,
  title: "Отчёт",
  createdAt: 1,
  updatedAt: 1,
  pinned: false,
  archived: false,
  trashed: false,
  deletedAt: null,
  projectId: null,
  projectName: null,
  worktreePath: null,
  state: null,
  ...fields,
});
const project: Project = { id: "p1", name: "Сайт", createdAt: 1, path: "/home/u/site", pinned: false };
const state = (sessions: ChatSession[]): ChatsState => ({ account: "acc", activeChatId: "c1", sessions, projects: [project], chatViewRequests: 0, error: null });

describe("the chat's place in the chat list", () => {
  test.each([
    ["its own worktree first", session("c1", { projectId: "p1", worktreePath: "/home/u/site-wt" }), "/home/u/site-wt", "Сайт"],
    ["its project's folder", session("c1", { projectId: "p1" }), "/home/u/site", "Сайт"],
    ["a project whose record is gone: its name, no folder", session("c1", { projectId: "gone", projectName: "Старый" }), null, "Старый"],
    ["no project", session("c1"), null, null],
  ])("%s", (_, record, folder, projectName) => {
    expect(chatPlace("c1", state([record]))).toEqual({ title: "Отчёт", projectName, folder });
  });

  test("a chat not yet listed has no folder, and a call of another account gets none", () => {
    expect(chatPlace("new", state([])).folder).toBeNull();
    const listed = state([session("c1", { projectId: "p1" })]);
    expect(folderOfCall({ chatId: "c1", scope: { accountId: "acc", workspaceId: "desktop" } }, listed)).toBe("/home/u/site");
    expect(folderOfCall({ chatId: "c1", scope: { accountId: "other", workspaceId: "desktop" } }, listed)).toBeNull();
  });
});

describe("the chat's tools", () => {
  test("the registry offers the project, file-system and document tools, and each has a handler", () => {
    const names = chatRegistry().map((entry) => entry.safeName);
    expect(names).toEqual(expect.arrayContaining(["project_list_files", "project_write_file", "filesystem_make_dir", "document_read"]));
    const handlers = new HandlerRegistry();
    serveChatTools(handlers);
    for (const entry of chatRegistry()) {
      expect(handlers.handlerFor({ id: entry.safeName, serverId: entry.serverId, name: entry.mcpName }, true), entry.safeName).not.toBeNull();
    }
  });

  test("the policy carries the account's rules and 'always apply' only for the chat's folder", () => {
    writeToolRules("acc", { allow: [], deny: ["zendrik-web:*"], alwaysAllow: ["project:/home/u/site"] });
    expect(chatPolicy("acc", "manual", "/home/u/site")).toMatchObject({ mode: "manual", projectAlwaysApply: true, rules: { deny: ["zendrik-web:*"] } });
    expect(chatPolicy("acc", "manual", "/home/u/other").projectAlwaysApply).toBe(false);
    expect(chatPolicy("acc", "auto", null).projectAlwaysApply).toBe(false);
  });
});

describe("the workspace snapshot's reads", () => {
  test("without a folder or the listing command there is no snapshot", () => {
    expect(workspaceReads(null, async () => [], () => true)).toBeNull();
    expect(workspaceReads("/p", async () => [], () => false)).toBeNull();
  });

  test("the root listing of the chat's folder becomes names and kinds", async () => {
    const asked: unknown[] = [];
    const reads = workspaceReads(
      "/p",
      async (command, args) => {
        asked.push([command, args]);
        return [{ name: "src", path: "src", dir: true }, { name: "plan.md", path: "plan.md", dir: false, size: 3 }, { path: "nameless" }];
      },
      () => true,
    )!;
    expect(await reads.listDir(reads.folder, new AbortController().signal)).toEqual([
      { name: "src", isDir: true },
      { name: "plan.md", isDir: false },
    ]);
    expect(asked).toEqual([["project_list_dir", { path: "/p", relative: "" }]]);
  });
});
