// Records that native commands take and return. Each owner refines its own
// record here as its screens come; until then a record is an open object.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface AccountApiPayload {
  [key: string]: JsonValue | undefined;
}

export interface AuthPayload {
  [key: string]: JsonValue | undefined;
}

export interface AuthProfilePayload {
  [key: string]: JsonValue | undefined;
}

export interface CodexStatus {
  [key: string]: JsonValue | undefined;
}

export interface DesignApiPayload {
  [key: string]: JsonValue | undefined;
}

export interface DesignEditorPayload {
  [key: string]: JsonValue | undefined;
}

export interface DrawApiPayload {
  [key: string]: JsonValue | undefined;
}

export interface EditMenuLabels {
  [key: string]: JsonValue | undefined;
}

export interface ExternalModel {
  [key: string]: JsonValue | undefined;
}

export interface InstalledSkill {
  [key: string]: JsonValue | undefined;
}

export interface InstalledSource {
  [key: string]: JsonValue | undefined;
}

export interface LocalMcpStartPayload {
  [key: string]: JsonValue | undefined;
}

export interface MachineMemory {
  [key: string]: JsonValue | undefined;
}

export interface MailRequest {
  [key: string]: JsonValue | undefined;
}

// The identity of one started MCP server instance; presented again on later
// calls, so that none reaches a server restarted or reconfigured meanwhile.
export interface McpBinding {
  generation: string;
  configDigest: string;
}

export interface McpScope {
  accountId: string;
  workspaceId: string;
}

// Names one tool-call operation and the connection it was meant for. The
// native reader refuses unknown keys.
export interface McpRequestContext {
  scope: McpScope;
  chatId: string;
  runId: string;
  operationId: string;
  connectionBinding: McpBinding;
  timeoutMs?: number | null;
}

export interface McpRequestError {
  code: string;
  message: string;
  name: "AbortError" | "Error";
  noEffect: boolean;
}

export interface NotesApiPayload {
  [key: string]: JsonValue | undefined;
}

export interface RegisterPayload {
  [key: string]: JsonValue | undefined;
}

export interface RuntimeOptions {
  [key: string]: JsonValue | undefined;
}

export interface SecretPayload {
  [key: string]: JsonValue | undefined;
}

export interface ShortcutsPayload {
  [key: string]: JsonValue | undefined;
}

export interface SkillEntry {
  [key: string]: JsonValue | undefined;
}

export interface TrayState {
  [key: string]: JsonValue | undefined;
}
