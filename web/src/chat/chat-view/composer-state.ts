// What the open chat's composer keeps and shows besides the text: the
// chat's reasoning effort, the context indicator's text, and the list
// record a send commits for the chat.
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, writeJson } from "../../frame/storage/local";
import type { EffortValue, ReasoningKind } from "../../models/view/EffortSlider";
import type { ModelEntry } from "../../models/entry";
import { effortChoices } from "../../models/reasoning";
import { contextLabel } from "../../models/view/ModelMenu";
import type { ChatMessage } from "../messages";
import type { ChatPreferences } from "../sessions/preferences";
import { importedTitle } from "../sessions/loading";
import { NEW_CHAT_TITLE, type ChatSession } from "../sessions/records";
import type { ContextUse } from "../view/SummaryPanel";

const EFFORTS: readonly string[] = ["auto", "off", "minimal", "low", "medium", "high", "xhigh", "max"];

// The effort is per chat (a side chat shares its main chat's key).
function effortKey(account: string, chatId: string): string {
  return `${STORAGE_KEYS.chat}.reasoning-effort.${encodeURIComponent(account)}/${encodeURIComponent(chatId)}`;
}

export function readEffort(account: string, chatId: string, fallback: EffortValue = "auto"): EffortValue {
  const stored = readJson<unknown>(effortKey(account, chatId), null);
  return typeof stored === "string" && EFFORTS.includes(stored) ? (stored as EffortValue) : fallback;
}

export function writeEffort(account: string, chatId: string, value: EffortValue): void {
  writeJson(effortKey(account, chatId), value);
}

const THINKING = ["thinking", "reasoning"];

// How the chosen model reasons, as far as its list entry tells: Codex
// models always reason (at the levels they declare, else at the provider's
// depth); a runtime model whose capabilities are listed reasons only when
// they name thinking; any other model may be asked for a level.
export function reasoningKind(entry: Pick<ModelEntry, "provider" | "capabilities" | "supportedReasoningEfforts"> | null): ReasoningKind {
  if (!entry) return "adjustable";
  if (entry.provider === "codex") return (entry.supportedReasoningEfforts?.length ?? 0) > 0 ? "always" : "provider";
  const caps = entry.capabilities ?? [];
  if (entry.provider === "kavorent" && caps.length > 0 && !caps.some((c) => THINKING.includes(c))) return "none";
  return "adjustable";
}

// The binding's effort for the engine: none while automatic (the interface
// chooses per phase), for a model whose depth cannot be set, for "off" on a
// model that always reasons, and for a level the model does not offer (a
// model the list does not describe yet gets the level as chosen).
export function effortBinding(
  account: string,
  chatId: string,
  entry: Pick<ModelEntry, "provider" | "capabilities" | "supportedReasoningEfforts"> | null = null,
): { reasoningEffort?: string } {
  const effort = readEffort(account, chatId);
  const kind = reasoningKind(entry);
  if (effort === "auto" || kind === "none" || kind === "provider" || (kind === "always" && effort === "off")) return {};
  const offered = !entry || effortChoices(entry.supportedReasoningEfforts ?? []).some((choice) => choice.value === effort);
  return offered ? { reasoningEffort: effort } : {};
}

const CHARS_PER_TOKEN = 3.5;


const tokens = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

// "Окно контекста": the share of the model's window the chat takes. The last
// reply's context budget counts when it has one; otherwise the visible text
// is estimated at 3.5 characters a token.
export function contextIndicator(messages: readonly ChatMessage[], window: number | null): string | null {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const message = messages[i];
    if (message.role !== "assistant" || !message.contextBudget || typeof message.contextBudget !== "object") continue;
    const use = message.contextBudget as ContextUse;
    const total = tokens(use.window) || tokens(window);
    if (!total) break;
    const used = tokens(use.conversation) + tokens(use.tools) + tokens(use.images) + tokens(use.reserve) + tokens(use.safety);
    return `${Math.min(100, Math.round((used / total) * 100))}% · ${contextLabel(total)}`;
  }
  if (!window) return null;
  let chars = 0;
  for (const message of messages) chars += message.content.length;
  return `${Math.min(100, Math.round((chars / CHARS_PER_TOKEN / window) * 100))}% · ${contextLabel(window)}`;
}

// The fields a send commits to the chat's list record: its title (from the
// first message while it has none of its own), the model, the permission
// and the time.
export function sendCommit(
  session: ChatSession | undefined,
  text: string,
  prefs: ChatPreferences,
  now: number,
): Partial<ChatSession> {
  const untitled = !session || session.title === NEW_CHAT_TITLE;
  const fromText = text.trim() ? importedTitle([{ role: "user", content: text }]) : NEW_CHAT_TITLE;
  return {
    title: untitled ? fromText : session.title,
    ...(prefs.modelId ? { modelId: prefs.modelId } : {}),
    permission: prefs.permission,
    updatedAt: now,
  };
}
