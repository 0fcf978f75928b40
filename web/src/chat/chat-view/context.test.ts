import { afterEach, describe, expect, test } from "vitest";
import type { ReplyEvent } from "../engine";
import type { ChatMessage } from "../messages";
import type { ChatSession, Project } from "../sessions/records";
import type { ChatsState } from "../sessions/store";
import { HandlerRegistry } from "../tools/executor";
import { writeToolRules } from "../tools/rules";
import { chatPlace, chatPolicy, chatRegistry, folderOfCall, replyNotice, replyNotifier, serveChatTools, workspaceReads, type ChatPlace } from "./context";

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

describe("reply notices", () => {
  const place: ChatPlace = { title: "Отчёт по продажам", projectName: "Сайт", folder: "/p" };
  const user = (id: string): ChatMessage => ({ id, role: "user", content: "?", timestamp: 1 });
  const reply = (id: string, agentRun?: unknown): ChatMessage => ({ id, role: "assistant", content: "", timestamp: 1, agentRun }) as ChatMessage;
  const event = (kind: ReplyEvent["kind"], text: string): ReplyEvent => ({ kind, chatId: "c1", assistantId: "a1", text });
  const messages = [user("u1"), reply("a1")];

  test.each([
    ["a completion: the first sentence of the answer's last text block", event("completed", "Файл записан.\nПроверьте его! Дальше — тесты."), "complete", "Готово: Файл записан."],
    ["a sentence ends only before a blank: versions and paths stay whole", event("completed", "Обновил до 1.2.3 в src/app.ts, всё готово"), "complete", "Готово: Обновил до 1.2.3 в src/app.ts, всё готово"],
    ["a completion without text", event("completed", ""), "complete", "Готово"],
    ["a failure without its own lead", event("failed", "Error: сеть недоступна"), "error", "Ошибка: сеть недоступна"],
    ["a failure's Russian lead", event("failed", "Ошибка: лимит"), "error", "Ошибка: лимит"],
    ["a long sentence cut to 200", event("completed", "а".repeat(500)), "complete", `Готово: ${"а".repeat(200)}`],
    ["a failure keeps its whole message", event("failed", `ERROR: ${"д".repeat(300)}`), "error", `Ошибка: ${"д".repeat(300)}`],
  ])("%s", (_, sent, kind, body) => {
    expect(replyNotice(sent, place, messages)).toEqual({ kind, chatId: "c1", eventId: "a1:1", title: "Отчёт по продажам", body });
  });

  test("a question names its title (else its first line) and is keyed by the question", () => {
    const run = { state: "blocked", interaction: { kind: "question", questionId: "q2" }, questions: [{ id: "q1", answer: "да" }, { id: "q2", question: "\nКакой формат?\nPDF или DOCX" }] };
    expect(replyNotice(event("question", ""), place, [user("u1"), reply("a1", run)])).toMatchObject({ kind: "question", eventId: "q2", body: "Вопрос: Какой формат?" });
    const titled = { ...run, questions: [{ id: "q2", title: "Формат отчёта", question: "Какой?" }] };
    expect(replyNotice(event("question", ""), place, [user("u1"), reply("a1", titled)]).body).toBe("Вопрос: Формат отчёта");
  });

  test("the title falls back to the project, then the application; a continued reply gets a new key", () => {
    expect(replyNotice(event("completed", "Да."), { title: " ", projectName: "Сайт", folder: null }, messages).title).toBe("Сайт");
    expect(replyNotice(event("completed", "Да."), { title: null, projectName: null, folder: null }, messages).title).toBe("Zendrik");
    expect(replyNotice(event("completed", "Да."), { ...place, title: "т".repeat(100) }, messages).title).toHaveLength(80);
    const continued = [user("u1"), user("u2"), reply("a1")];
    expect(replyNotice(event("completed", "Да."), place, continued).eventId).toBe("a1:2");
  });

  test("the notifier raises each reply's notice, but none for a cancelled reply", () => {
    const raised: unknown[] = [];
    let shown: ChatMessage[] = messages;
    const notify = replyNotifier("c1", () => shown, async (notice) => raised.push(notice), () => place);
    notify(event("failed", "сеть"));
    shown = [user("u1"), { ...reply("a1"), isCancelled: true } as ChatMessage];
    notify(event("completed", "Частично."));
    expect(raised).toEqual([{ kind: "error", chatId: "c1", eventId: "a1:1", title: "Отчёт по продажам", body: "Ошибка: сеть" }]);
  });
});
