// A reader whose extraction is scripted while paging and search are the
// real ones, and the handler context of the document tools.
import { createHash } from "node:crypto";
import { readDocument, searchDocument } from "../../../workbench/reader";
import type { ExtractionResult } from "../../../workbench/reader/types";
import type { HandlerContext } from "../executor/handlers";
import { context } from "../fake-project.test-support";
import type { DocumentReader } from "./answer";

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
  return context({
    bridges: { WriteFile: () => null },
    route: { id: "document_read", serverId: "zendrik-documents", name: "document_read" },
    ...overrides,
  });
}

export { sha256 };
