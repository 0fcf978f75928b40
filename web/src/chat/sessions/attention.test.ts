import { afterEach, describe, expect, test } from "vitest";
import {
  attentionMarker,
  attentionOf,
  isSeen,
  markSeen,
  persistedState,
  seenKey,
  setAttention,
  subscribeAttention,
} from "./attention";

afterEach(() => localStorage.clear());

const user = { role: "user", content: "?" };
const reply = (fields: object) => ({ role: "assistant", content: "ok", ...fields });

describe("persisted state", () => {
  test.each([
    ["no messages", [], null],
    ["a user message last", [reply({}), user], "unanswered"],
    ["compaction entries are skipped", [user, { role: "compaction", content: "" }], "unanswered"],
    ["a failed reply", [user, reply({ isError: true })], "failed"],
    ["a task waiting for input", [user, reply({ agentRun: { status: "waiting_input" } })], "needs_input"],
    ["a paused task", [user, reply({ agentRun: { status: "paused" } })], "paused"],
    ["a failed command", [user, reply({ content: '<zendrik-exec>{"id":"1","status":"failed"}</zendrik-exec>Итог' })], "failed"],
    ["an interrupted command is no failure", [user, reply({ content: '<zendrik-exec>{"status":"failed","interrupted":true}</zendrik-exec>' })], null],
    ["a plain answer", [user, reply({})], null],
  ])("%s", (_name, messages, state) => {
    expect(persistedState(messages)).toBe(state);
  });
});

describe("attention", () => {
  test("live states per account and chat; subscribers hear changes only", () => {
    let heard = 0;
    const stop = subscribeAttention(() => (heard += 1));
    setAttention("ana", "c1", "running");
    setAttention("ana", "c1", "running");
    setAttention("bob", "c1", "done");
    expect([attentionOf("ana", "c1"), attentionOf("bob", "c1"), attentionOf("ana", "c2")]).toEqual(["running", "done", null]);
    setAttention("ana", "c1", null);
    expect(attentionOf("ana", "c1")).toBeNull();
    stop();
    expect(heard).toBe(3);
  });

  test("seen markers: encoded key, at most 16 kept, newest last", () => {
    expect(seenKey("a.b", "c")).toBe(`zendrik-desktop.chat-attention-seen.${encodeURIComponent('["a.b","c"]')}`);
    for (let i = 0; i < 20; i += 1) markSeen("ana", "c1", attentionMarker("done", [`asst-${i}`, i]));
    const kept = JSON.parse(localStorage.getItem(seenKey("ana", "c1"))!);
    expect(kept).toHaveLength(16);
    expect(isSeen("ana", "c1", attentionMarker("done", ["asst-19", 19]))).toBe(true);
    expect(isSeen("ana", "c1", attentionMarker("done", ["asst-3", 3]))).toBe(false);
    expect(isSeen("ana", "c2", attentionMarker("done", ["asst-19", 19]))).toBe(false);
  });
});
