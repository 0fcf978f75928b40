import { beforeEach, describe, expect, test } from "vitest";
import type { ChatMessage } from "../messages";
import { NEW_CHAT_TITLE, type ChatSession } from "../sessions/records";
import { chatOffersAt, compactCommand, type FolderEntry } from "./offers";
import { contextIndicator, effortBinding, readEffort, reasoningKind, sendCommit, writeEffort } from "./composer-state";

const user = (content: string): ChatMessage => ({ id: `user-${content.length}`, role: "user", content, timestamp: 1 }) as ChatMessage;
const reply = (content: string, contextBudget?: unknown): ChatMessage =>
  ({ id: `asst-${content.length}`, role: "assistant", content, timestamp: 2, contextBudget }) as ChatMessage;

describe("context indicator", () => {
  test.each([
    ["the last reply's budget against its own window", [reply("a", { conversation: 3000, tools: 1000, window: 8000 })], 32768, "50% · 8K"],
    ["the budget against the model's window when it names none", [reply("a", { conversation: 16384 })], 32768, "50% · 32K"],
    ["text estimated at 3.5 characters a token", [user("x".repeat(7000))], 4000, "50% · 4K"],
    ["a share over the window shown as full", [user("x".repeat(70000))], 4000, "100% · 4K"],
    ["nothing without a window", [user("x")], null, null],
  ])("%s", (_name, messages, window, expected) => {
    expect(contextIndicator(messages as ChatMessage[], window)).toBe(expected);
  });
});

describe("what a send commits to the chat list", () => {
  const prefs = { permission: "auto" as const, modelId: "api:m", executionBudget: null };
  const listed = (title: string) => ({ id: "chat-1", title }) as ChatSession;
  test.each([
    ["a draft takes its first message as title", undefined, "  Сделай   отчёт\n по продажам ", "Сделай отчёт по продажам"],
    ["a long first message is cut", undefined, "слово ".repeat(20), `${"слово ".repeat(8)}сло...`],
    ["a listed untitled chat takes the message", listed(NEW_CHAT_TITLE), "Привет", "Привет"],
    ["a titled chat keeps its title", listed("Отчёт"), "Привет", "Отчёт"],
    ["a send of attachments only keeps the default title", undefined, "  ", NEW_CHAT_TITLE],
  ])("%s", (_name, session, text, title) => {
    expect(sendCommit(session, text, prefs, 42)).toEqual({ title, modelId: "api:m", permission: "auto", updatedAt: 42 });
  });
});

describe("reasoning effort per chat", () => {
  beforeEach(() => localStorage.clear());
  test("is kept per chat and left out of the binding while automatic", () => {
    expect(readEffort("u", "chat-1")).toBe("auto");
    expect(effortBinding("u", "chat-1")).toEqual({});
    writeEffort("u", "chat-1", "high");
    expect(effortBinding("u", "chat-1")).toEqual({ reasoningEffort: "high" });
    expect(readEffort("u", "chat-2")).toBe("auto");
  });
});

describe("offers", () => {
  const root: FolderEntry[] = [
    { path: "src", dir: true },
    { path: "README.md", dir: false },
    { path: "Roadmap.md", dir: false },
  ];
  const src: FolderEntry[] = [{ path: "src/main.ts", dir: false }];
  const listings: Record<string, FolderEntry[]> = { "": root, src };
  const listed = (folder: string) => listings[folder];
  const values = (text: string, hasFolder = true) => chatOffersAt(text, text.length, hasFolder, listed)?.offers.map((o) => o.value) ?? null;

  test.each([
    ["@ offers the mentions, the file one opening the folder", "see @", ["@file:", "@tree", "@terminal", "@search", "@screen"]],
    ["the root entries after @file:", "@file:", ["@file:src/", "@file:README.md", "@file:Roadmap.md"]],
    ["entries filtered by the typed start, any case", "look at @file:r", ["@file:README.md", "@file:Roadmap.md"]],
    ["a subfolder's entries", "@file:src/", ["@file:src/main.ts"]],
    ["nothing for a folder not read yet", "@file:docs/", null],
    ["commands after a leading slash", "/c", ["/compact"]],
    ["no command inside the text", "a /c", null],
  ])("%s", (_name, text, expected) => {
    expect(values(text)).toEqual(expected);
  });

  test("without a project folder the mentions stay the fixed ones", () => {
    expect(values("@f", false)).toEqual(["@file"]);
    expect(values("@file:", false)).toBeNull();
  });

  test("the offer replaces the whole @file: token", () => {
    const match = chatOffersAt("x @file:R", 9, true, listed)!;
    expect([match.start, match.end]).toEqual([2, 9]);
  });

  test.each([
    ["/compact", { focus: null }],
    ["  /compact   о бюджете  ", { focus: "о бюджете" }],
    ["/compactor", null],
    ["сделай /compact", null],
  ])("%j as a compaction", (text, expected) => {
    expect(compactCommand(text)).toEqual(expected);
  });
});

describe("the reasoning effort a model is shown and sent", () => {
  beforeEach(() => localStorage.clear());
  const model = (provider: string, capabilities: string[] = [], efforts?: string[]) => ({ provider, capabilities, supportedReasoningEfforts: efforts }) as never;
  test.each<[string, ReturnType<typeof model> | null, string, string, string | undefined]>([
    ["a model the list does not describe yet: any level", null, "adjustable", "xhigh", "xhigh"],
    ["a cloud model: the four usual levels", model("api"), "adjustable", "high", "high"],
    ["a cloud model: a level it does not declare is not sent", model("api"), "adjustable", "xhigh", undefined],
    ["a model that declares the level", model("api", [], ["xhigh"]), "adjustable", "xhigh", "xhigh"],
    ["a runtime model that thinks", model("kavorent", ["chat", "thinking"]), "adjustable", "low", "low"],
    ["a runtime model without thinking: nothing", model("kavorent", ["chat"]), "none", "high", undefined],
    ["a runtime model whose capabilities are unknown", model("kavorent"), "adjustable", "off", "off"],
    ["Codex with declared levels reasons always: a level", model("codex", [], ["low", "medium", "high"]), "always", "medium", "medium"],
    ["Codex with declared levels: never off", model("codex", [], ["low", "medium", "high"]), "always", "off", undefined],
    ["Codex without levels: the provider's depth", model("codex"), "provider", "high", undefined],
  ])("%s", (_name, entry, kind, chosen, sent) => {
    expect(reasoningKind(entry)).toBe(kind);
    writeEffort("u", "chat-1", chosen as never);
    expect(effortBinding("u", "chat-1", entry).reasoningEffort).toBe(sent);
    writeEffort("u", "chat-1", "auto");
    expect(effortBinding("u", "chat-1", entry)).toEqual({});
  });
});
