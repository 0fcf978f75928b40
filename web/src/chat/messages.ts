// The records of a chat's message list as the chat store keeps them
// (camelCase JSON). The chat engine is the list's one writer; the views, the
// run observer and the store client read these shapes.
import type { RunProjection } from "./kernel/projection";
import type { SourceEntry } from "./sources/extract";

export type AttachmentKind = "image" | "file" | "context" | "console" | "annotation";

export interface Attachment {
  /** name-size-modified-random */
  id: string;
  name: string;
  size: number;
  sizeLabel: string;
  path?: string;
  mimeType: string;
  kind: AttachmentKind;
  /** Extracted text sent to the model. */
  content?: string;
  /** Images only: a data URL. */
  previewUrl?: string;
  /** Key of the original in the attachment-originals store. */
  storageId?: string;
  documentPreview?: string;
  documentStatus?: string;
  documentFingerprint?: string;
  sheetPreview?: string;
  materializedRoot?: string;
  /** Where the original was written in the chat's working folder. */
  originalPath?: string;
}

export interface UserMessage {
  /** "user-" + milliseconds */
  id: string;
  role: "user";
  /** The text shown. */
  content: string;
  /** The text sent to the model, with the attachment context. */
  apiContent?: string;
  /** What the user typed. */
  userInput?: string;
  /** The sources the message named: {id, path} entries. */
  sourcePaths?: SourceEntry[];
  attachments?: Attachment[];
  visionContext?: unknown;
  timestamp: number;
  feedback?: "up" | "down";
}

export interface AssistantMessage {
  /** "asst-" + (milliseconds + 1) */
  id: string;
  role: "assistant";
  /** Text with activity markup. */
  content: string;
  timestamp: number;
  generationStartedAt?: number;
  /** Seconds. */
  duration?: number;
  isError?: boolean;
  errorMessage?: string;
  isCancelled?: boolean;
  contextBudget?: unknown;
  usage?: unknown;
  /** Status events of the direct path. */
  agentEvents?: unknown[];
  agentRun?: RunProjection["agentRun"];
  codexRun?: unknown;
  feedback?: "up" | "down";
  /** The reply was cut by the output limit (a retry may raise it). */
  outputLimitReached?: boolean;
  /** The output limit in tokens the reply was asked with, when it had one of its own. */
  outputLimit?: number;
}

export interface CompactionEntry {
  /** "compact-" + milliseconds */
  id: string;
  role: "compaction";
  /** The summary. */
  content: string;
  replacedCount: number;
  focus: string | null;
  timestamp: number;
}

export type ChatMessage = UserMessage | AssistantMessage | CompactionEntry;

export const userMessageId = (now: number) => `user-${now}`;
export const assistantMessageId = (now: number) => `asst-${now + 1}`;
export const compactionId = (now: number) => `compact-${now}`;
