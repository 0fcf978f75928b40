import { afterEach, describe, expect, test, vi } from "vitest";
import { presetBudget } from "../execution-budget";
import {
  forgetPreferenceCopies,
  preferencesKey,
  readChatPreferences,
  seedChatPreferences,
  writeChatPreferences,
} from "./preferences";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  forgetPreferenceCopies();
});

const put = (chat: string, record: object) => localStorage.setItem(preferencesKey("a@b", chat), JSON.stringify(record));

describe("chat preferences", () => {
  test("keys encode account and chat", () => {
    expect(preferencesKey("a/b", null)).toBe("zendrik-desktop.chat-preferences.a%2Fb/draft");
  });

  test.each([
    ["the chat's own", { chat: { permission: "plan", modelId: "m-chat" } }, {}, "plan", "m-chat"],
    ["the session's next", { defaults: { permission: "auto", modelId: "m-def" } }, { session: { permission: "full", modelId: "m-s" } }, "bypass", "m-s"],
    ["defaults only without a session (permission)", { defaults: { permission: "auto", modelId: "m-def" } }, { session: {} }, "manual", "m-def"],
    ["defaults without a session", { defaults: { permission: "auto", modelId: "m-def" } }, {}, "auto", "m-def"],
    ["the selected model", { selected: '"m-sel"', legacy: "m-old" }, {}, "manual", "m-sel"],
    ["the legacy selection last", { legacy: "m-old" }, {}, "manual", "m-old"],
    ["invalid stored permission falls through", { chat: { permission: "everything" } }, {}, "manual", null],
  ])(
    "%s",
    (_name, stored: { chat?: object; defaults?: object; selected?: string; legacy?: string }, given: { session?: object }, permission, model) => {
      if (stored.chat) put("c1", stored.chat);
      if (stored.defaults) put("$defaults", stored.defaults);
      if (stored.selected) localStorage.setItem("zendrik-desktop.selected-model", stored.selected);
      if (stored.legacy) localStorage.setItem("zendrik-kavorent.selected-model", stored.legacy);
      const read = readChatPreferences("a@b", "c1", given.session);
      expect([read.permission, read.modelId]).toEqual([permission, model]);
    },
  );

  test("a budget is read only when it passes the check", () => {
    put("c1", { executionBudget: { version: 2, profile: "long-v2" } });
    put("c2", { executionBudget: { version: 2, profile: "long-v2", totalTokens: -1 } });
    expect(readChatPreferences("a@b", "c1").executionBudget).toEqual(presetBudget("long-v2"));
    expect(readChatPreferences("a@b", "c2").executionBudget).toBeNull();
  });

  test("a user's change becomes the default, without the budget; a new chat starts from it", () => {
    writeChatPreferences("a@b", "c1", { permission: "auto", executionBudget: presetBudget("normal-v2") });
    writeChatPreferences("a@b", "c1", { modelId: "m-engine" }, false);
    expect(JSON.parse(localStorage.getItem(preferencesKey("a@b", "$defaults"))!)).toEqual({ permission: "auto" });
    seedChatPreferences("a@b", "c2");
    expect(readChatPreferences("a@b", "c2")).toEqual({ permission: "auto", modelId: null, executionBudget: null });
  });

  test("a refused write is kept in memory", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    writeChatPreferences("a@b", "c1", { permission: "plan" });
    expect(readChatPreferences("a@b", "c1").permission).toBe("plan");
    expect(readChatPreferences("a@b", "c9").permission).toBe("plan");
  });
});
