// @vitest-environment node
// Codex's models in the merged list, through the page's bridge wiring with
// an injected invoke: a missing command, a signed-in list, an empty list,
// and cloud models off.
import { describe, expect, test } from "vitest";
import type { DesktopBridge } from "../frame/bridge/install";
import { defaultSettings } from "../settings/record";
import { ProviderKeys } from "./keys";
import { ModelLists } from "./lists";
import { depsFromBridge } from "./service";

type Answers = Record<string, () => unknown>;

// A bridge whose Codex commands answer from `answers`; any other command is
// unknown to it, as to a shell without Codex.
function setup(answers: Answers, cloud = true) {
  const asked: string[] = [];
  const invoke = async (cmd: string) => {
    asked.push(cmd);
    const answer = answers[cmd];
    if (!answer) throw new Error(`Command ${cmd} not found`);
    return answer();
  };
  const bridge = {
    codexCheckStatus: () => invoke("codex_check_status"),
    codexListModels: () => invoke("codex_list_models"),
  } as unknown as DesktopBridge;
  const { secrets, ...deps } = depsFromBridge(bridge);
  const settings = defaultSettings();
  settings.capabilities.networkAccess = cloud;
  settings.modelProviders = { codex: { enabled: true }, ollama: { enabled: false }, lmstudio: { enabled: false } };
  const lists = new ModelLists({
    ...deps,
    settings: () => settings,
    pageFetch: () => Promise.reject(new Error("no local servers here")),
    keys: new ProviderKeys(secrets, deps.clock),
  });
  return { lists, asked };
}

const SIGNED_IN = () => ({ installed: true, loggedIn: true });

describe("codex models", () => {
  test.each<[string, Answers, { id: string; name: string }[]]>([
    ["commands not found: nothing", {}, []],
    ["not signed in: nothing", { codex_check_status: () => ({ installed: true, loggedIn: false }), codex_list_models: () => [{ id: "x" }] }, []],
    [
      "a found list: each model with the Codex prefix",
      { codex_check_status: SIGNED_IN, codex_list_models: () => [{ id: "gpt-5-codex", name: "GPT-5 Codex" }, { id: "o4-mini" }] },
      [
        { id: "codex:gpt-5-codex", name: "GPT-5 Codex" },
        { id: "codex:o4-mini", name: "o4-mini" },
      ],
    ],
    ["an empty list: the ChatGPT entry", { codex_check_status: SIGNED_IN, codex_list_models: () => [] }, [{ id: "codex:chatgpt", name: "Codex (ChatGPT)" }]],
  ])("%s", async (_name, answers, expected) => {
    const { lists } = setup(answers);
    const merged = await lists.merged();
    expect(merged.map((m) => ({ id: m.id, name: m.name }))).toEqual(expected);
    for (const m of merged) expect([m.provider, m.runtime, m.context_size]).toEqual(["codex", "Codex", 128_000]);
  });

  test("the sign-in state is asked once across refreshes and again by a check", async () => {
    const { lists, asked } = setup({ codex_check_status: SIGNED_IN, codex_list_models: () => [] });
    await lists.merged();
    await lists.merged();
    expect(asked.filter((c) => c === "codex_check_status")).toHaveLength(1);
    expect(await lists.check("codex")).toMatchObject({ ok: true, text: "Подключено, моделей: 1" });
    await lists.merged();
    expect(asked.filter((c) => c === "codex_check_status")).toHaveLength(2);
  });

  test("a missing command reads as Codex not installed in the check", async () => {
    const { lists } = setup({});
    expect(await lists.check("codex")).toMatchObject({ ok: false, text: "Codex CLI не найден. Установите `codex` и выполните `codex login`." });
  });

  test("with cloud models off Codex is never asked", async () => {
    const { lists, asked } = setup({ codex_check_status: SIGNED_IN, codex_list_models: () => [{ id: "gpt-5-codex" }] }, false);
    expect(await lists.merged()).toEqual([]);
    await expect(lists.providerList("codex")).rejects.toMatchObject({ code: "provider_disabled" });
    expect((await lists.check("codex")).ok).toBe(false);
    expect(asked).toEqual([]);
  });
});
