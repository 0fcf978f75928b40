// The outside pieces one open chat's engine works with in the app: the
// kernel client on the bridge's kernel command, the chat-store client, the
// chat's model and permission choice, the system messages, the attachment
// functions and the app's clock.
import type { ChatEngineDeps, EngineModel } from "../engine";
import type { KernelClient } from "../kernel/client";
import { composeApiText } from "../attachments";
import { systemMessages } from "../instructions/system";
import { presetBudget } from "../execution-budget";
import { readChatPreferences } from "../sessions/preferences";
import { messagesKey } from "../sessions/keys";
import { chatStore } from "../sessions/store-client";
import { systemClock } from "../../models/clock";
import type { ChatMessage } from "../messages";
import { resolveEndpoint } from "../../models/endpoints";
import { providerRecord, splitModelId } from "../../models/providers";
import { depsFromBridge } from "../../models/service";
import { readSettings } from "../../settings/store";
import { desktopBridge } from "../../frame/bridge/install";
import { effortBinding } from "./composer-state";

export interface ChatBridge {
  agentKernelRequest?: (payload: Record<string, unknown>) => Promise<unknown>;
  agentKernelStatus?: () => Promise<unknown>;
}

export interface OpenChat {
  account: string;
  chatId: string;
  bridge: ChatBridge;
  kernel?: KernelClient;
  messages: ChatMessage[];
  draw: () => void;
}

export function engineModel(modelId: string | null): EngineModel | null {
  if (!modelId) return null;
  return { id: modelId, provider: splitModelId(modelId).provider, tools: true };
}

// Where the engine sends the model's requests: the provider's endpoint from
// the settings (through the app's proxies where the provider needs one).
// Without one the binding names only the model; the run then fails with the
// engine's own error, shown in the chat.
export async function modelBinding(modelId: string): Promise<Record<string, unknown>> {
  const { provider, model } = splitModelId(modelId);
  const binding: Record<string, unknown> = { model, provider };
  try {
    const endpoint = await resolveEndpoint(provider, providerRecord(readSettings(), provider), depsFromBridge(desktopBridge()).proxies);
    return { ...binding, baseUrl: endpoint.base, modelSourceUrl: endpoint.base };
  } catch {
    return binding;
  }
}

export interface ChatSession {
  deps: ChatEngineDeps;
  // Resolves the model's endpoint before a turn is sent.
  prepare(): Promise<void>;
}

const MAX_STEPS = 24;

export function chatSession(open: OpenChat): ChatSession {
  const { account, chatId } = open;
  const prefs = () => readChatPreferences(account, chatId);
  const model = () => engineModel(prefs().modelId);
  const modelName = (id: string) => splitModelId(id).model;
  let binding: Record<string, unknown> = {};
  const prepare = async () => {
    const chosen = model();
    if (chosen) binding = { ...(await modelBinding(chosen.id)), ...effortBinding(account, chatId) };
  };
  const deps: ChatEngineDeps = {
    chatId,
    accountId: account,
    storageKey: messagesKey(account, chatId),
    clock: systemClock,
    bridge: open.bridge,
    kernel: open.kernel,
    kernelInput: open.kernel
      ? ({ text }) => {
          const chosen = model()!;
          const { permission, executionBudget } = prefs();
          const policy = { mode: permission, rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };
          return {
            accountId: account,
            chatId,
            provider: chosen.provider,
            registry: [],
            internetForbidden: false,
            config: {
              text,
              modelId: modelName(chosen.id),
              permissionMode: permission,
              maxSteps: MAX_STEPS,
              executionBudget: executionBudget ?? presetBudget("normal-v2", chosen.provider === "gigachat"),
            },
            permission: policy,
            execution: { internetForbidden: false, policy: () => policy },
            binding,
          } as unknown as ReturnType<NonNullable<ChatEngineDeps["kernelInput"]>>;
        }
      : undefined,
    store: chatStore(),
    model,
    systemMessages: (path) => {
      const chosen = model();
      return systemMessages({
        modelId: chosen?.id ?? "",
        path,
        user: null,
        profile: { work: "", uses: [], instructions: "" },
        memoryGenerate: false,
        toolNames: [],
        projectFolder: null,
        toolSupport: chosen?.tools ?? false,
        now: new Date(systemClock.now()),
      });
    },
    composeApiText: (input) => composeApiText(input),
    // Originals are written into a working folder only; a chat without one
    // sends its attachments as they are.
    materializeOriginals: async (attachments) => attachments,
    notify: () => undefined,
    onScreen: () => document.visibilityState !== "hidden",
    draw: open.draw,
    messages: open.messages,
  };
  return { deps, prepare };
}
