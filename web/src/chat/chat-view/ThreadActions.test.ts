// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ChatMessage, UserMessage } from "../messages";
import { resendEdited } from "./ThreadActions";

const question: UserMessage = { id: "user-3", role: "user", content: "вопрос", sourcePaths: [{ id: "src_1", path: "/p/a.ts" }], timestamp: 3 };
const LIST: ChatMessage[] = [
  { id: "user-1", role: "user", content: "первый", timestamp: 1 },
  { id: "asst-2", role: "assistant", content: "ответ", timestamp: 2 },
  question,
  { id: "asst-4", role: "assistant", content: "второй ответ", timestamp: 4 },
];

// A fake engine that records what the edit asked of it.
function engine(messages: ChatMessage[], options: { streaming?: boolean; endRun?: boolean } = {}) {
  const calls: string[] = [];
  const fake = {
    state: { messages: [...messages], isStreaming: options.streaming === true } as never as { messages: ChatMessage[]; isStreaming: boolean },
    removeMessage(id: string) {
      calls.push(`remove:${id}`);
      fake.state.messages = fake.state.messages.filter((m) => m.id !== id);
    },
    async send(text: string, sent: Record<string, unknown>) {
      calls.push(`send:${text}:${JSON.stringify(sent)}`);
    },
    async endRun() {
      calls.push("endRun");
      return options.endRun ?? true;
    },
  };
  return { fake: fake as never as Parameters<typeof resendEdited>[0], calls, state: () => fake.state.messages };
}

describe("sending an edited user turn", () => {
  test("the turn and everything after it leave the list before the new text goes, its sources left to the new text", async () => {
    const { fake, calls, state } = engine(LIST);
    expect(await resendEdited(fake, question, "исправленный вопрос")).toBe(true);
    expect(calls).toEqual(["remove:user-3", "remove:asst-4", `send:исправленный вопрос:${JSON.stringify({})}`]);
    expect(state().map((m) => m.id)).toEqual(["user-1", "asst-2"]);
  });

  test.each([
    ["a reply streams", { streaming: true }, "новый текст"],
    ["the new text is blank", {}, "   "],
  ])("nothing changes when %s", async (_name, options, text) => {
    const { fake, calls } = engine(LIST, options);
    expect(await resendEdited(fake, question, text)).toBe(false);
    expect(calls).toEqual([]);
  });

  test("a stopped task among the replaced replies is ended first; when it cannot be, nothing is replaced", async () => {
    const paused: ChatMessage[] = [...LIST.slice(0, 3), { ...LIST[3], agentRun: { runId: "run-1", state: "paused" } } as ChatMessage];
    const ended = engine(paused);
    await resendEdited(ended.fake, question, "снова");
    expect(ended.calls.slice(0, 2)).toEqual(["endRun", "remove:user-3"]);

    const refused = engine(paused, { endRun: false });
    expect(await resendEdited(refused.fake, question, "снова")).toBe(false);
    expect(refused.calls).toEqual(["endRun"]);
    expect(refused.state()).toHaveLength(4);
  });
});
