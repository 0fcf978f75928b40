import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { AssistantMessage, ChatMessage } from "../messages";
import { setAttention } from "./attention";
import type { ChatSession } from "./records";
import { markChatRead, shownLive, shownPersisted, useChatAttention } from "./unread";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const session = (fields: Partial<ChatSession>): ChatSession => ({
  id: "c1", title: "t", createdAt: 1, updatedAt: 10, pinned: false, archived: false, trashed: false, deletedAt: null,
  projectId: null, projectName: null, worktreePath: null, state: null, ...fields,
});
const reply = (id: string, fields: Partial<AssistantMessage> = {}): AssistantMessage => ({ id, role: "assistant", content: "ok", timestamp: 5, ...fields });

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  localStorage.clear();
  vi.restoreAllMocks();
  for (const chat of ["c1", "c2"]) setAttention("ana", chat, null);
});

describe("the rows' attention with the seen markers", () => {
  // [name, live state, whether reading hides it]
  test.each([
    ["a new reply", "done", true],
    ["a failed reply", "error", true],
    ["a running reply", "running", false],
    ["an approval", "permission", false],
  ] as const)("%s: read once, shown again only for another reply", (_name, state, hides) => {
    setAttention("ana", "c1", state, ["asst-1", 5]);
    setAttention("ana", "c2", state, ["asst-1", 5]);
    markChatRead("ana", "c1", session({}));
    expect([shownLive("ana", "c1"), shownLive("ana", "c2")]).toEqual([hides ? null : state, state]);
    setAttention("ana", "c1", state, ["asst-2", 6]);
    expect(shownLive("ana", "c1")).toBe(state);
  });

  test.each([
    ["failed", 10, null],
    ["failed", 11, "failed"],
    ["unanswered", 10, "unanswered"],
    ["paused", 10, "paused"],
  ] as const)("a persisted %s state at version %d after the failure was read shows %s", (state, version, shown) => {
    markChatRead("ana", "c1", session({ state: "failed", updatedAt: 10 }));
    expect(shownPersisted("ana", session({ state, updatedAt: version }))).toBe(shown);
    expect(shownPersisted("bob", session({ state, updatedAt: version }))).toBe(state);
  });
});

function Chat(props: { streaming: boolean; last: ChatMessage | undefined; session?: ChatSession }) {
  useChatAttention("ana", "c1", { streaming: props.streaming, last: props.last, loaded: true }, props.session);
  return null;
}

describe("the open chat's attention", () => {
  test("a reply that ends while the window is not focused stays new until the window is focused", () => {
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const host = document.createElement("div");
    root = createRoot(host);
    act(() => root!.render(<Chat streaming last={reply("asst-1")} />));
    expect(shownLive("ana", "c1")).toBe("running");
    act(() => root!.render(<Chat streaming={false} last={reply("asst-1")} />));
    expect(shownLive("ana", "c1")).toBe("done");

    focused.mockReturnValue(true);
    act(() => window.dispatchEvent(new Event("focus")));
    expect(shownLive("ana", "c1")).toBeNull();
  });

  test("an approval asked while the reply streams keeps its state as the reply grows", () => {
    root = createRoot(document.createElement("div"));
    act(() => root!.render(<Chat streaming last={reply("asst-1")} />));
    act(() => setAttention("ana", "c1", "permission"));
    act(() => root!.render(<Chat streaming last={reply("asst-1", { agentRun: { runId: "r-1" } })} />));
    expect(shownLive("ana", "c1")).toBe("permission");
  });

  test.each([
    ["failed", reply("asst-1", { isError: true }), "error", null],
    ["stopped", reply("asst-1", { isCancelled: true }), null, null],
  ] as const)("a %s reply read at once leaves nothing new", (_name, last, unread, shown) => {
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    root = createRoot(document.createElement("div"));
    act(() => root!.render(<Chat streaming last={last} />));
    act(() => root!.render(<Chat streaming={false} last={last} />));
    expect(shownLive("ana", "c1")).toBe(unread);
    focused.mockReturnValue(true);
    act(() => root!.render(<Chat streaming={false} last={last} session={session({ state: "failed" })} />));
    expect(shownLive("ana", "c1")).toBe(shown);
    expect(shownPersisted("ana", session({ state: "failed" }))).toBeNull();
  });
});
