// A legal document's PDF form shown inside the app, in the same PDF view
// as any other document: the shell opens no second window, so a link to a
// new one would do nothing. The file is the one this build ships beside
// the page. The module is a build entry of its own, loaded when a document
// is first opened (and placed by the window test).
import { createElement, lazy, Suspense, useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { t } from "../frame/i18n/language";
import type { LoadedFile } from "../workbench/viewers/types";
import { LEGAL_DOCUMENTS } from "./legal";
import "./texts";

const PdfView = lazy(() => import("../workbench/viewers/pdf/PdfView"));

export type LegalName = keyof typeof LEGAL_DOCUMENTS;

type Loaded = { phase: "loading" } | { phase: "failed"; error: string } | { phase: "ready"; file: LoadedFile };

async function loadPdf(path: string): Promise<LoadedFile> {
  const answer = await fetch(path);
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  const bytes = new Uint8Array(await answer.arrayBuffer());
  return { name: path.slice(path.lastIndexOf("/") + 1), bytes, size: bytes.length, truncated: false, binary: true };
}

// A modal dialog over the page; Escape, the close button or a click
// outside the document closes it.
export default function LegalDocumentDialog({ name, onClose }: { name: LegalName; onClose(): void }) {
  const document = LEGAL_DOCUMENTS[name];
  const dialog = useRef<HTMLDialogElement>(null);
  const [loaded, setLoaded] = useState<Loaded>({ phase: "loading" });

  useEffect(() => {
    const element = dialog.current;
    if (element && !element.open) element.showModal();
  }, []);

  useEffect(() => {
    let live = true;
    setLoaded({ phase: "loading" });
    loadPdf(document.pdfPath).then(
      (file) => live && setLoaded({ phase: "ready", file }),
      (error: unknown) => live && setLoaded({ phase: "failed", error: error instanceof Error ? error.message : String(error) }),
    );
    return () => {
      live = false;
    };
  }, [document.pdfPath]);

  const title = t("{title}, редакция {version}", { title: t(document.title), version: document.version });
  return (
    <dialog
      ref={dialog}
      className="legal-viewer"
      data-document={name}
      aria-label={title}
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
      onClick={(event) => event.target === event.currentTarget && onClose()}
    >
      <header className="legal-viewer__head">
        <h2>{title}</h2>
        <button type="button" className="link" onClick={onClose}>
          Закрыть
        </button>
      </header>
      <div className="legal-viewer__body">
        {loaded.phase === "ready" ? (
          <Suspense fallback={<div className="doc-view__status">Открываю PDF…</div>}>
            <PdfView file={loaded.file} account="local" mode="preview" editable={false} />
          </Suspense>
        ) : loaded.phase === "failed" ? (
          <div className="doc-view__status doc-view__status--error" role="alert">
            Не удалось открыть PDF: <span data-no-translate="">{loaded.error}</span>
          </div>
        ) : (
          <div className="doc-view__status">Открываю PDF…</div>
        )}
      </div>
    </dialog>
  );
}

// Places the dialog of `name` into `container` until it is closed or
// unmounted.
export function mountLegalDocument(container: Element, name: LegalName): { unmount(): void } {
  const root = createRoot(container);
  const unmount = () => root.unmount();
  root.render(createElement(LegalDocumentDialog, { name, onClose: unmount }));
  return { unmount };
}
