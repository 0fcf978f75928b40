// The legal documents of registration as a build-time module: each edition's
// title, version, shown text, the SHA-256 of that text (UTF-8) and of its PDF
// form, and the PDF's address in the built pages. The texts live in
// web/legal/, the PDFs in web/public/legal/ (copied into the build as they
// are), so the hashes are those of the very files that ship.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

const MODULE_ID = "virtual:legal-documents";
const RESOLVED_ID = "\0" + MODULE_ID;

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const legalDir = path.join(web, "legal");
const pdfDir = path.join(web, "public/legal");

interface EditionEntry {
  title: string;
  version: string;
  text: string;
  pdf: string;
}

const sha256 = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

export function legalDocumentsModule(): string {
  const editions = JSON.parse(readFileSync(path.join(legalDir, "editions.json"), "utf8")) as Record<string, EditionEntry>;
  const documents: Record<string, unknown> = {};
  for (const [name, entry] of Object.entries(editions)) {
    const text = readFileSync(path.join(legalDir, entry.text));
    documents[name] = {
      title: entry.title,
      version: entry.version,
      text: text.toString("utf8"),
      textHash: sha256(text),
      pdfHash: sha256(readFileSync(path.join(pdfDir, entry.pdf))),
      pdfPath: `./legal/${entry.pdf}`,
    };
  }
  return `export default ${JSON.stringify(documents)};\n`;
}

export function legalDocuments(): Plugin {
  return {
    name: "zendrik-legal-documents",
    resolveId: (id) => (id === MODULE_ID ? RESOLVED_ID : null),
    load(id) {
      if (id !== RESOLVED_ID) return null;
      // A changed text, PDF or edition list rebuilds the module.
      this.addWatchFile(path.join(legalDir, "editions.json"));
      return legalDocumentsModule();
    },
  };
}
