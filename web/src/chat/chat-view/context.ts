// What one chat's model is told and may use: the chat's tools (the built-in
// project, file-system and document servers, whose handlers this page
// serves), the permission policy they run under, the user and profile from
// the settings, the chat's project folder from the chat list, the
// workspace snapshot's folder listing, the memory recall hook and the
// response notices of the chat's replies.
import type { ReplyEvent, EngineModel } from "../engine";
import type { WorkspaceReads, DirEntry } from "../engine/workspace";
import { systemMessages, type SystemMessage } from "../instructions/system";
import { internetWording } from "../instructions/internet";
import type { ChatMessage } from "../messages";
import type { PermissionMode } from "../permission-modes";
import { chatsStore } from "../sessions/shared";
import type { ChatsState } from "../sessions/store";
import { fileEditKey } from "../tools/approvals/approve-work";
import { toolHandlers, type HandlerContext, type HandlerRegistry, type PermissionPolicy } from "../tools/executor";
import { buildRegistry, type ServerTools } from "../tools/registry";
import { readToolRules } from "../tools/rules";
import type { ToolEntry } from "../tools/types";
import { PROJECT_SERVERS, registerProjectTools } from "../tools/project";
import { DOCUMENT_SERVER_TOOLS, registerDocumentTools } from "../tools/documents";
import { registerSourceTools } from "../sources/handler";
import { serveMcpTools } from "../mcp/service";
import { accountState } from "../../account/state";
import { commandBound, invokeCommand } from "../../frame/invoke";
import { systemClock } from "../../models/clock";
import { raiseResponseNotice, type ResponseNotice } from "../../notifications/notices";
import { readSettings } from "../../settings/store";
import { recallFor, type RecallSetup } from "../memory/recall";

// The servers whose tools a chat offers: the ones this page performs.
export const CHAT_SERVERS: readonly ServerTools[] = [...PROJECT_SERVERS, DOCUMENT_SERVER_TOOLS];

// The chat as the chat list records it: its title, its project's name and
// the folder its tools work in (the chat's own worktree first, else its
// project's folder, else the chat's own working folder).
export interface ChatPlace {
  title: string | null;
  projectName: string | null;
  folder: string | null;
}

export function chatPlace(chatId: string, state: Pick<ChatsState, "sessions" | "projects"> = chatsStore().getState()): ChatPlace {
  const session = state.sessions.find((s) => s.id === chatId);
  const own = workingFolders.get(chatId) ?? null;
  if (!session) return { title: null, projectName: null, folder: own };
  const project = session.projectId === null ? undefined : state.projects.find((p) => p.id === session.projectId);
  const folder = session.worktreePath?.trim() || project?.path?.trim() || own;
  return { title: session.title, projectName: project?.name ?? session.projectName, folder };
}

// The chats' own working folders (made by the shell for chats without a
// project), once ready: the last place a chat's tools work in.
const workingFolders = new Map<string, string>();
const folderListeners = new Set<() => void>();
export function setWorkingFolder(chatId: string, folder: string | null): void {
  if (folder) workingFolders.set(chatId, folder);
  else workingFolders.delete(chatId);
  for (const listener of [...folderListeners]) listener();
}

// The chat's own working folder once the chat view has it ready, and its changes.
export function ownWorkingFolder(chatId: string): string | null {
  return workingFolders.get(chatId) ?? null;
}
export function subscribeWorkingFolders(listener: () => void): () => void {
  folderListeners.add(listener);
  return () => folderListeners.delete(listener);
}

// The chat's registry entries; none when the catalogue cannot be published
// (the registry records why).
export function chatRegistry(servers: readonly ServerTools[] = CHAT_SERVERS): ToolEntry[] {
  const built = buildRegistry(servers);
  return built.ok ? built.entries : [];
}

// The folder a tool call works in: the folder of the call's chat, for the
// account whose chats are loaded.
export function folderOfCall(context: Pick<HandlerContext, "chatId" | "scope">, state: ChatsState = chatsStore().getState()): string | null {
  if (state.account !== null && context.scope.accountId !== state.account) return null;
  return chatPlace(context.chatId, state).folder;
}

// The project and document handlers, plugged in once per page.
let handlersOf: HandlerRegistry | null = null;
export function serveChatTools(registry: HandlerRegistry = toolHandlers): void {
  if (handlersOf === registry) return;
  handlersOf = registry;
  const folderOf = (context: HandlerContext) => folderOfCall(context);
  registerProjectTools({ folderOf }, registry);
  registerDocumentTools({ folderOf }, registry);
  registerSourceTools(registry);
  serveMcpTools(folderOf, registry);
}

// The policy a call is decided by, read at each call: the chat's mode, the
// account's tool rules, and "always apply" when it was chosen for the
// chat's folder.
export function chatPolicy(account: string, mode: PermissionMode, folder: string | null): PermissionPolicy {
  const rules = readToolRules(account);
  return { mode, rules, mailGrant: false, projectAlwaysApply: folder !== null && rules.alwaysAllow.includes(fileEditKey(folder)) };
}

// The kernel input's tool part for one turn: the registry, whether the
// user's text rules out the internet, the policy, and what the run's
// binding records of them (the folder tools work in, the access mode).
export function kernelTools(account: string, chatId: string, mode: PermissionMode, text: string, servers: readonly ServerTools[] = CHAT_SERVERS) {
  const place = chatPlace(chatId);
  const internetForbidden = internetWording(text).prohibited;
  const policy = () => chatPolicy(account, mode, place.folder);
  return {
    registry: chatRegistry(servers),
    internetForbidden,
    permission: policy(),
    execution: { internetForbidden, policy, chatTitle: place.title ?? undefined, folder: place.folder },
    binding: { ...(place.folder ? { cwd: place.folder } : {}), accessMode: mode },
  };
}

// The system messages of a turn: the user's name from the account, the
// profile and memory switch from the settings, the chat's tools and folder.
export function chatSystemMessages(
  chatId: string,
  model: EngineModel | null,
  path: "engine" | "direct",
  now = new Date(systemClock.now()),
  servers: readonly ServerTools[] = CHAT_SERVERS,
  turn: { projectInstructions?: string; skill?: string } = {},
): SystemMessage[] {
  const settings = readSettings();
  const user = accountState().user;
  const tools = model?.tools ?? false;
  return systemMessages({
    modelId: model?.id ?? "",
    path,
    user: user ? { preferredName: user.preferredName, name: user.name } : null,
    profile: settings.profile,
    memoryGenerate: settings.memory.generate,
    toolNames: tools ? chatRegistry(servers).map((entry) => entry.safeName) : [],
    projectFolder: chatPlace(chatId).folder,
    toolSupport: tools,
    now,
    ...turn,
  });
}

type Invoke = (command: string, args: object) => Promise<unknown>;

// The snapshot's folder listing for a chat with a folder; the KIV plan read
// is left out until KIV exists.
export function workspaceReads(folder: string | null, invoke: Invoke = invokeCommand, bound = commandBound): WorkspaceReads | null {
  if (!folder || !bound("project_list_dir")) return null;
  return {
    folder,
    listDir: async (path) => {
      const listed = await invoke("project_list_dir", { path, relative: "" });
      if (!Array.isArray(listed)) return [];
      return listed.flatMap((entry: { name?: unknown; dir?: unknown }): DirEntry[] =>
        typeof entry?.name === "string" ? [{ name: entry.name, isDir: entry.dir === true }] : [],
      );
    },
  };
}

// Memory recall for a new task: the memory search over the account's
// chats, notes and boards (leaving out this chat), when the settings allow
// searching them and the host has the command.
export function chatRecall(
  account: string,
  chatId: string,
  historyBudget: () => number,
  invoke: Invoke = invokeCommand,
  bound = commandBound,
): (text: string, signal: AbortSignal) => Promise<string | null> {
  const setup: RecallSetup = {
    account,
    chatId,
    searchOn: () => readSettings().memory.searchChats,
    listedChats: () => new Map(chatsStore().getState().sessions.filter((s) => !s.trashed).map((s) => [s.id, s.title])),
    historyBudget,
    search: bound("memory_search") ? (args) => invoke("memory_search", args) : null,
  };
  return (text, signal) => recallFor(setup, text, signal);
}

// ---- response notices

const NOTICE_TITLE = "Zendrik";
const TITLE_LIMIT = 80;
const SENTENCE_LIMIT = 200;
const KIND = { completed: "complete", failed: "error", question: "question" } as const;
const LEAD = { completed: "Готово", failed: "Ошибка", question: "Вопрос" } as const;

const cut = (text: string, limit: number) => [...text].slice(0, limit).join("");
const firstLine = (text: string) => text.split("\n").map((line) => line.trim()).find((line) => line !== "") ?? "";

// Where a notice happened: the chat's title, else its project's name, else
// the application's.
export const noticePlace = (place: Pick<ChatPlace, "title" | "projectName">) =>
  cut(place.title?.trim() || place.projectName?.trim() || NOTICE_TITLE, TITLE_LIMIT);

// The first sentence of the answer's last text block (the text the reply
// ends with, after its last activity), at most 200 characters.
function firstSentence(answer: string): string {
  const block = answer.trim().replace(/\s+/g, " ");
  const end = /[.!?…](?=\s|$)/u.exec(block);
  return cut(end ? block.slice(0, end.index + 1) : block, SENTENCE_LIMIT);
}

interface QuestionRecord {
  id?: unknown;
  title?: unknown;
  question?: unknown;
  answer?: unknown;
}

// The question a blocked reply waits on: the one its interaction names,
// else the first without an answer.
function pendingQuestion(message: ChatMessage | undefined): QuestionRecord | null {
  if (message?.role !== "assistant" || !message.agentRun) return null;
  const run = message.agentRun as { interaction?: { questionId?: unknown } | null; questions?: unknown };
  const questions = Array.isArray(run.questions) ? (run.questions as QuestionRecord[]) : [];
  const named = run.interaction?.questionId;
  return questions.find((q) => named !== undefined && q?.id === named) ?? questions.find((q) => q && q.answer === undefined) ?? null;
}

// The notice of one reply event. Its key holds the reply and the count of
// user turns up to it, so a continued reply raises its own notice; a
// question's key is the question.
export function replyNotice(event: ReplyEvent, place: ChatPlace, messages: readonly ChatMessage[]): ResponseNotice {
  const title = noticePlace(place);
  const at = messages.findIndex((m) => m.id === event.assistantId);
  const turns = messages.slice(0, at < 0 ? messages.length : at).filter((m) => m.role === "user").length;
  let eventId = `${event.assistantId}:${turns}`;
  let what: string;
  if (event.kind === "completed") what = firstSentence(event.text);
  else if (event.kind === "failed") what = event.text.trim().replace(/^(ошибка|error)\s*:\s*/iu, "");
  else {
    const question = pendingQuestion(messages[at]);
    if (typeof question?.id === "string") eventId = question.id;
    const asked = typeof question?.title === "string" && question.title.trim() ? question.title : typeof question?.question === "string" ? question.question : event.text;
    what = firstLine(asked);
  }
  const body = what ? `${LEAD[event.kind]}: ${what}` : LEAD[event.kind];
  return { kind: KIND[event.kind], chatId: event.chatId, eventId, title, body };
}

// The engine's `notify`: each reply event raises its response notice. A
// run the user cancelled ends as a success of the stream, but its reply is
// no answer to announce.
export function replyNotifier(
  chatId: string,
  messages: () => readonly ChatMessage[],
  raise: (notice: ResponseNotice) => Promise<unknown> = raiseResponseNotice,
  place: (chatId: string) => ChatPlace = (id) => chatPlace(id),
): (event: ReplyEvent) => void {
  return (event) => {
    const shown = messages();
    const reply = shown.find((m) => m.id === event.assistantId);
    if (event.kind === "completed" && reply?.role === "assistant" && reply.isCancelled) return;
    void raise(replyNotice(event, place(chatId), shown)).catch(() => undefined);
  };
}
