// The Word view: the document converted to HTML by mammoth and sanitised.
// Links never navigate the page: web and mail links open outside the app,
// links to a place in the document scroll there.
import { useEffect, useState, type MouseEvent } from "react";
import { desktopBridge } from "../../../frame/bridge/install";
import { safeHref } from "../../../chat/view/Markdown";
import type { ViewerProps } from "../types";
import { hasText, sanitizeDocumentHtml } from "./sanitize";
import "../document-texts";
import "../documents.css";
import { errorSentence } from "../../../frame/errors/shown";

type State = { phase: "loading" } | { phase: "failed"; error: string } | { phase: "done"; html: string };

async function convert(bytes: Uint8Array): Promise<string> {
  const [{ default: mammoth }, reader] = await Promise.all([import("mammoth"), import("../../reader/index")]);
  // The package is checked first: a ZIP that expands beyond the reader's
  // limits never reaches the converter.
  reader.checkOfficeZip(bytes);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const { value } = await mammoth.convertToHtml(
    { arrayBuffer: buffer },
    // Pictures are dropped by the sanitiser; they are not even encoded.
    { convertImage: mammoth.images.imgElement(async () => ({ src: "" })) },
  );
  return sanitizeDocumentHtml(value);
}

function followLink(event: MouseEvent<HTMLDivElement>): void {
  const link = (event.target as Element).closest?.("a");
  if (!link) return;
  event.preventDefault();
  const raw = link.getAttribute("href") ?? "";
  if (raw.startsWith("#")) {
    const id = decodeURIComponent(raw.slice(1));
    const target = id ? event.currentTarget.querySelector(`[id="${CSS.escape(id)}"], [name="${CSS.escape(id)}"]`) : null;
    target?.scrollIntoView({ block: "start" });
    return;
  }
  const href = safeHref(raw);
  if (href) void Promise.resolve(desktopBridge()?.openExternal(href)).catch(() => {});
}

export default function DocxView({ file }: ViewerProps) {
  const [state, setState] = useState<State>({ phase: "loading" });

  useEffect(() => {
    let live = true;
    setState({ phase: "loading" });
    convert(file.bytes ?? new Uint8Array()).then(
      (html) => live && setState({ phase: "done", html }),
      (error: unknown) => live && setState({ phase: "failed", error: errorSentence(error) }),
    );
    return () => {
      live = false;
    };
  }, [file.bytes]);

  if (state.phase === "loading") return <div className="doc-view__status">Открываю документ…</div>;
  if (state.phase === "failed") {
    return (
      <div className="doc-view__status doc-view__status--error" role="alert">
        Не удалось открыть документ: <span style={{ whiteSpace: "pre-line" }}>{state.error}</span>
      </div>
    );
  }
  if (!hasText(state.html)) return <div className="doc-view__status">В документе нет текста.</div>;
  return (
    <div
      className="docx-view"
      data-no-translate=""
      onClick={followLink}
      dangerouslySetInnerHTML={{ __html: state.html }}
    />
  );
}
