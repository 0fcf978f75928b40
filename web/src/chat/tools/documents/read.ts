// document_read and document_search: the document comes from the chat's
// working folder (sourceId absent or "workspace") or from another source
// through the engine's bridge, and is answered as a page of the reader.
import type { HandlerContext } from "../executor/handlers";
import { DOCUMENT_TEXTS, documentToolAnswer, type DocumentAnswer, type DocumentSource } from "./answer";
import { readSourceBridge, type ResolvedDeps } from "./deps";

export const AGENT_ONLY_TEXT = "Читатели документов доступны в агентном режиме; можно также прикрепить документ к сообщению.";
export const NO_PATH_TEXT = "Не указан путь к документу (параметр path).";
export const WORKSPACE = "workspace";

const asObject = (value: unknown): Record<string, unknown> =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  const message = asObject(error).message;
  return typeof message === "string" ? message : DOCUMENT_TEXTS.unavailable;
}

async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> | null {
  try {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// A file of the working folder as a document source, with its SHA-256.
async function workspaceSource(deps: ResolvedDeps, folder: string, path: string): Promise<DocumentSource> {
  let answer: unknown;
  try {
    answer = await deps.invoke("project_read_bytes", { path: folder, relative: path });
  } catch (error) {
    return { error: { code: "unavailable", message: errorText(error) } };
  }
  const base64 = asObject(answer).base64;
  if (typeof base64 !== "string") return { error: { code: "unavailable", message: DOCUMENT_TEXTS.unavailable } };
  const name = path.split("/").pop() || path;
  const bytes = bytesOf(base64);
  // Undecodable bytes are left to the answer, which names them corrupt.
  const sha256 = bytes ? await sha256Hex(bytes) : undefined;
  return { kind: "document", name, path, sourceId: WORKSPACE, base64, ...(sha256 ? { sha256 } : {}) };
}

async function resolveSource(deps: ResolvedDeps, args: Record<string, unknown>, context: HandlerContext): Promise<DocumentSource> {
  const sourceId = typeof args.sourceId === "string" && args.sourceId.trim() !== "" ? args.sourceId.trim() : WORKSPACE;
  const path = typeof args.path === "string" && args.path.trim() !== "" ? args.path.trim() : undefined;
  if (sourceId !== WORKSPACE) {
    const bridge = readSourceBridge(context);
    if (!bridge) return { error: { code: "unavailable", message: DOCUMENT_TEXTS.unavailable } };
    try {
      const source = await bridge({ sourceId, ...(path ? { path } : {}) }, context.signal);
      return source && typeof source === "object" ? source : { error: { code: "unavailable" } };
    } catch (error) {
      return { error: { code: asObject(error).code === undefined ? "unavailable" : String(asObject(error).code), message: errorText(error) } };
    }
  }
  const folder = deps.folderOf(context)?.trim();
  if (!folder || !deps.bound("project_read_bytes")) return { error: { code: "unavailable", message: DOCUMENT_TEXTS.unavailable } };
  if (!path) return { error: { code: "invalid_request", message: NO_PATH_TEXT } };
  return workspaceSource(deps, folder, path);
}

export async function readOrSearch(deps: ResolvedDeps, search: boolean, args: Record<string, unknown>, context: HandlerContext): Promise<DocumentAnswer> {
  if (!deps.inAgentRun(context)) return { text: AGENT_ONLY_TEXT, error: { code: "unavailable", message: AGENT_ONLY_TEXT } };
  if (context.signal.aborted) return { text: DOCUMENT_TEXTS.cancelled, error: { code: "cancelled", message: DOCUMENT_TEXTS.cancelled } };
  const source = await resolveSource(deps, args, context);
  return documentToolAnswer(source, args, { search, signal: context.signal, cache: deps.cacheOf(context), reader: deps.reader });
}
