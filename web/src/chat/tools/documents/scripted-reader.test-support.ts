// A fake working folder behind the native project commands, and a reader
// whose extraction is scripted while paging and search are the real ones.
import { createHash } from "node:crypto";
import { readDocument, searchDocument } from "../../../workbench/reader";
import type { ExtractionResult } from "../../../workbench/reader/types";
import type { HandlerContext } from "../executor/handlers";
import type { DocumentReader } from "./answer";

export const FOLDER = "/home/u/project";
export const NOT_FOUND = "No such file or directory (os error 2)";

export function fakeProject(files: Record<string, string | Uint8Array> = {}) {
  const stored = new Map<string, Uint8Array>(
    Object.entries(files).map(([k, v]) => [k, typeof v === "string" ? new TextEncoder().encode(v) : v]),
  );
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const failures = new Map<string, string>(); // relative → error text of a read
  const bound = new Set(["project_read_bytes", "project_write_bytes", "documents_folder"]);
  let writeError: string | null = null;
  const invoke = async (command: string, args: object): Promise<unknown> => {
    const a = args as Record<string, unknown>;
    calls.push({ command, args: a });
    if (command === "documents_folder") return "/home/u/Documents/Zendrik";
    const relative = String(a.relative);
    if (command === "project_read_bytes") {
      const failure = failures.get(relative);
      if (failure) throw failure;
      const bytes = stored.get(relative);
      if (!bytes) throw NOT_FOUND;
      return { base64: Buffer.from(bytes).toString("base64"), modified: 1, size: bytes.length };
    }
    if (command === "project_write_bytes") {
      if (writeError) throw writeError;
      const bytes = new Uint8Array(Buffer.from(String(a.base64), "base64"));
      stored.set(relative, bytes);
      return { bytes: bytes.length, full: `${a.path}/${relative}`, path: relative };
    }
    throw `Command ${command} not found`;
  };
  return {
    stored,
    calls,
    failures,
    bound,
    invoke,
    failWrites: (text: string) => void (writeError = text),
    callsOf: (command: string) => calls.filter((c) => c.command === command),
  };
}

const sha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

// Extraction of text as line blocks, or the scripted status for names
// listed in `statuses`; every extraction is counted.
export function scriptedReader(statuses: Record<string, ExtractionResult["status"]> = {}) {
  const extracted: string[] = [];
  const reader: DocumentReader = {
    async extractDocument(bytes, name) {
      extracted.push(name);
      const status = statuses[name];
      if (status) {
        return { name, format: "txt", status, fingerprint: sha256(bytes), blocks: [], metadata: {}, limitations: [`scripted ${status}`] };
      }
      const lines = new TextDecoder().decode(bytes).split("\n");
      return {
        name,
        format: "txt",
        status: "ok",
        fingerprint: sha256(bytes),
        blocks: lines.map((text, i) => ({ locator: { kind: "line" as const, line: i + 1 }, text })).filter((b) => b.text !== ""),
        metadata: {},
        limitations: [],
      };
    },
    readDocument,
    searchDocument,
  };
  return { reader, extracted };
}

export function contextOf(overrides: Partial<HandlerContext> = {}): HandlerContext {
  return {
    signal: new AbortController().signal,
    runId: "run-1",
    operationId: "op-1",
    chatId: "chat-1",
    scope: { accountId: "a", workspaceId: "w" },
    bridges: { WriteFile: () => null },
    route: { id: "document_read", serverId: "zendrik-documents", name: "document_read" },
    ...overrides,
  };
}

export { sha256 };
