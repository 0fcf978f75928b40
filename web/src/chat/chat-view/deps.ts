// The outside pieces one open chat's engine works with in the app: the
// kernel client on the bridge's kernel command, the chat-store client, the
// chat's model and permission choice, the system messages, the attachment
// functions and the app's clock.
import type { ChatEngineDeps } from "../engine";
import type { KernelClient } from "../kernel/client";
import { composeApiText } from "../attachments";
import { presetBudget } from "../execution-budget";
import { readChatPreferences } from "../sessions/preferences";
import { messagesKey } from "../sessions/keys";
import { chatStore } from "../sessions/store-client";
import { systemClock } from "../../models/clock";
import type { ChatMessage } from "../messages";
import { resolveEndpoint } from "../../models/endpoints";
import { providerRecord, splitModelId } from "../../models/providers";
import { depsFromBridge, modelServices } from "../../models/service";
import { readSettings } from "../../settings/store";
import { desktopBridge } from "../../frame/bridge/install";
import { countingAnswers } from "../../frame/telemetry/facts";
import { originalsWriter, type BytesBridge } from "./attach";
import type { ChatFolder, FolderBridge } from "./folder";
import { kernelScope } from "../kernel/requests";
import { createToolExecutor } from "../tools/executor";
import { directFor } from "./direct";
import { chatModel } from "./model";
import { CHAT_SERVERS, chatPlace, chatPolicy, chatRegistry, chatSystemMessages, kernelTools, chatRecall, replyNotifier, serveChatTools, workspaceReads } from "./context";
import { effortBinding } from "./composer-state";
import { attachmentPaths, chatServers, extractSources } from "../sources";
import { mcpServers, turnInstructions, type TurnInstructions } from "../mcp/service";

export interface ChatBridge extends FolderBridge, BytesBridge {
  agentKernelRequest?: (payload: Record<string, unknown>) => Promise<unknown>;
  agentKernelStatus?: () => Promise<unknown>;
  agentKernelDiagnostics?: (record: unknown) => Promise<unknown>;
}

export interface OpenChat {
  account: string;
  chatId: string;
  bridge: ChatBridge;
  kernel?: KernelClient;
  messages: ChatMessage[];
  draw: () => void;
  // The chat's working folder, where attachment originals are written.
  folder?: ChatFolder;
  // The chat whose model, permission and budget choice this one shares (a
  // side chat shares its main chat's); the chat itself when absent.
  settingsChatId?: string;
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
  // The engine made from `deps`: its messages are what reply notices read.
  bind(engine: { state: { messages: ChatMessage[] } }): void;
}

const MAX_STEPS = 24;

export function chatSession(open: OpenChat): ChatSession {
  const { account, chatId } = open;
  const prefs = () => readChatPreferences(account, open.settingsChatId ?? chatId);
  const chosenModel = chatModel(() => prefs().modelId);
  const model = chosenModel.model;
  const modelName = (id: string) => splitModelId(id).model;
  let binding: Record<string, unknown> = {};
  // The project's AGENTS.md and the skill chosen for this turn, read anew
  // before each turn.
  let turn: TurnInstructions = {};
  const prepare = async () => {
    turn = await turnInstructions(chatId, chatPlace(chatId).folder);
    await chosenModel.refresh().catch(() => undefined);
    const chosen = model();
    const entry = chosen ? (modelServices().store.current().models.find((m) => m.id === chosen.id) ?? null) : null;
    if (chosen) binding = { ...(await modelBinding(chosen.id)), ...effortBinding(account, chatId, entry) };
  };
  serveChatTools();
  // The engine's own tools are declared when the bridge reaches the engine.
  const engineServers = chatServers(CHAT_SERVERS, open.bridge);
  let shown = () => open.messages;
  const deps: ChatEngineDeps = {
    chatId,
    accountId: account,
    storageKey: messagesKey(account, chatId),
    clock: systemClock,
    bridge: open.bridge,
    kernel: open.kernel,
    kernelInput: open.kernel
      ? ({ text, userInput }) => {
          const chosen = model()!;
          const { permission, executionBudget } = prefs();
          const tools = kernelTools(account, chatId, permission, userInput || text, [...engineServers, ...mcpServers(chatPlace(chatId).folder)]);
          return {
            accountId: account,
            chatId,
            provider: chosen.provider,
            registry: tools.registry,
            internetForbidden: tools.internetForbidden,
            config: {
              text,
              modelId: modelName(chosen.id),
              permissionMode: permission,
              maxSteps: MAX_STEPS,
              executionBudget: executionBudget ?? presetBudget("normal-v2", chosen.provider === "gigachat"),
            },
            permission: tools.permission,
            execution: tools.execution,
            binding: { ...binding, ...tools.binding },
          } as unknown as ReturnType<NonNullable<ChatEngineDeps["kernelInput"]>>;
        }
      : undefined,
    store: chatStore(),
    model,
    direct: directFor({
      chatId,
      model,
      request: chosenModel.request,
      registry: () => chatRegistry([...CHAT_SERVERS, ...mcpServers(chatPlace(chatId).folder)]),
      execute: createToolExecutor(),
      run: { scope: kernelScope(account), internetForbidden: false, policy: () => chatPolicy(account, prefs().permission, chatPlace(chatId).folder) },
      step: chosenModel.step,
    }),
    loadModel: chosenModel.loadModel,
    charBudget: chosenModel.charBudget,
    summarize: chosenModel.summarize,
    autoCompact: chosenModel.autoCompact,
    systemMessages: (path) =>
      chatSystemMessages(chatId, model(), path, undefined, [...(path === "engine" ? engineServers : CHAT_SERVERS), ...mcpServers(chatPlace(chatId).folder)], turn),
    sourcesOf: (text, attachments) => extractSources(text, chatPlace(chatId).folder, attachmentPaths(attachments)),
    workspace: () => workspaceReads(chatPlace(chatId).folder),
    recall: chatRecall(account, chatId, () => chosenModel.charBudget!()),
    composeApiText: (input) => composeApiText(input),
    materializeOriginals: originalsWriter(account, open.folder, open.bridge),
    notify: countingAnswers(replyNotifier(chatId, () => shown()), () => shown(), () => model()?.provider),
    onScreen: () => document.visibilityState !== "hidden",
    draw: open.draw,
    messages: open.messages,
  };
  return { deps, prepare, bind: (engine) => (shown = () => engine.state.messages) };
}
