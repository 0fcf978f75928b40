// The chat preferences record: permission mode, model and the budget of the
// next task, per account and chat, with the account's defaults under the
// pseudo chat "$defaults". A copy is kept in memory for writes that local
// storage refuses.
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, readText, writeJson } from "../../frame/storage/local";
import { checkBudget, type ExecutionBudget } from "../execution-budget";
import { DEFAULT_PERMISSION_MODE, type PermissionMode, permissionModeOf } from "../permission-modes";

export const DEFAULTS_CHAT = "$defaults";

export interface ChatPreferences {
  permission: PermissionMode;
  modelId: string | null;
  executionBudget: ExecutionBudget | null;
}

interface StoredPreferences {
  permission?: unknown;
  modelId?: unknown;
  executionBudget?: unknown;
}

const memory = new Map<string, StoredPreferences>();

export function preferencesKey(account: string, chatId: string | null): string {
  return `${STORAGE_KEYS.chatPreferences}.${encodeURIComponent(account)}/${encodeURIComponent(chatId ?? "draft")}`;
}

function readRecord(account: string, chatId: string | null): StoredPreferences {
  const key = preferencesKey(account, chatId);
  const kept = memory.get(key);
  if (kept) return kept;
  const stored = readJson<unknown>(key, {});
  return stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as StoredPreferences) : {};
}

function writeRecord(account: string, chatId: string | null, record: StoredPreferences): void {
  const key = preferencesKey(account, chatId);
  if (writeJson(key, record)) memory.delete(key);
  else memory.set(key, record);
}

const modelText = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);

// A model id kept by the model menu: a JSON string or plain text.
function selectedModel(key: string): string | null {
  const raw = readText(key);
  if (raw === null || raw === "") return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    return typeof parsed === "string" ? modelText(parsed) : raw;
  } catch {
    return raw;
  }
}

export interface SessionChoice {
  permission?: unknown;
  modelId?: unknown;
}

// The preferences of a chat: its own record, then the session's last
// choice, then (only without a session) the account's defaults.
export function readChatPreferences(
  account: string,
  chatId: string | null,
  session?: SessionChoice | null,
): ChatPreferences {
  const own = readRecord(account, chatId);
  const defaults = readRecord(account, DEFAULTS_CHAT);
  const permission =
    permissionModeOf(own.permission) ??
    permissionModeOf(session?.permission) ??
    (session ? null : permissionModeOf(defaults.permission)) ??
    DEFAULT_PERMISSION_MODE;
  const modelId =
    modelText(own.modelId) ??
    modelText(session?.modelId) ??
    modelText(defaults.modelId) ??
    selectedModel(STORAGE_KEYS.selectedModel) ??
    selectedModel(STORAGE_KEYS.legacyKavorentSelectedModel);
  return { permission, modelId, executionBudget: checkBudget(own.executionBudget) };
}

// Merges `fields` into the chat's record; a change the user made also
// becomes the account's default (the budget stays per chat).
export function writeChatPreferences(
  account: string,
  chatId: string | null,
  fields: Partial<ChatPreferences>,
  byUser = true,
): void {
  writeRecord(account, chatId, { ...readRecord(account, chatId), ...fields });
  if (!byUser || chatId === DEFAULTS_CHAT) return;
  const { executionBudget: _budget, ...choice } = fields;
  if (Object.keys(choice).length > 0)
    writeRecord(account, DEFAULTS_CHAT, { ...readRecord(account, DEFAULTS_CHAT), ...choice });
}

// A new chat starts from the account's defaults.
export function seedChatPreferences(account: string, chatId: string): void {
  const { executionBudget: _budget, ...defaults } = readRecord(account, DEFAULTS_CHAT);
  writeRecord(account, chatId, defaults);
}

// Forgets the in-memory copies (tests, account sign-out).
export function forgetPreferenceCopies(): void {
  memory.clear();
}
