// The PDF view: the page count, zoom out / in through fixed levels, the
// zoom in percent and fit-to-width (on until the user zooms). Page 1 is
// drawn first, alone; the other pages are laid out in the frame after it
// has been drawn, and of those only page 2 and the pages within 600 px of
// the visible area are drawn, so a long document shows its first page as
// fast as a short one.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ViewerProps } from "../types";
import { openPdf, type OpenedPdf } from "./load";
import { PdfPage } from "./PdfPage";
import { fitZoom, stepZoom, zoomPercent } from "./zoom";
import "../document-texts";
import "../documents.css";
import { errorSentence } from "../../../frame/errors/shown";

export const NEAR_MARGIN_PX = 600;

type State = { phase: "loading" } | { phase: "failed"; error: string } | { phase: "ready"; pdf: OpenedPdf };

export default function PdfView({ file }: ViewerProps) {
  const [state, setState] = useState<State>({ phase: "loading" });

  useEffect(() => {
    let live = true;
    let opened: OpenedPdf | null = null;
    setState({ phase: "loading" });
    openPdf(file.bytes ?? new Uint8Array()).then(
      (pdf) => {
        if (live) {
          opened = pdf;
          setState({ phase: "ready", pdf });
        } else pdf.close();
      },
      (error: unknown) => {
        if (live) setState({ phase: "failed", error: errorSentence(error) });
      },
    );
    return () => {
      live = false;
      opened?.close();
    };
  }, [file.bytes]);

  if (state.phase === "loading") return <div className="doc-view__status">Открываю PDF…</div>;
  if (state.phase === "failed") {
    return (
      <div className="doc-view__status doc-view__status--error" role="alert">
        Не удалось открыть PDF: <span style={{ whiteSpace: "pre-line" }}>{state.error}</span>
      </div>
    );
  }
  return <PdfPages pdf={state.pdf} />;
}

function PdfPages({ pdf }: { pdf: OpenedPdf }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState(true);
  const [zoom, setZoom] = useState(1);
  const [near, setNear] = useState<ReadonlySet<number>>(() => new Set([1, 2]));
  // Whether the pages after the first are laid out yet.
  const [rest, setRest] = useState(false);
  // How far down the document the view is, kept across zoom changes.
  const position = useRef(0);
  const pages = pdf.doc.numPages;

  // Lays the other pages out once page 1 has been drawn (or could not be),
  // a frame later, so that page 1 reaches the screen before they are built.
  const firstSettled = useCallback(() => {
    requestAnimationFrame(() => setTimeout(() => setRest(true), 0));
  }, []);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (element) element.scrollTop = position.current * element.scrollHeight;
  }, [zoom]);

  // Fit-to-width follows the panel's width while it is on.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!fit || !element) return;
    const apply = () => setZoom(fitZoom(element.clientWidth, pdf.firstWidth));
    apply();
    const observer = new ResizeObserver(apply);
    observer.observe(element);
    return () => observer.disconnect();
  }, [fit, pdf]);

  // Pages within the margin of the visible area are drawn; the first two
  // always are.
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const observer = new IntersectionObserver(
      (entries) => {
        setNear((previous) => {
          const next = new Set(previous);
          for (const entry of entries) {
            const n = Number((entry.target as HTMLElement).dataset.page);
            if (n <= 2) continue;
            if (entry.isIntersecting) next.add(n);
            else next.delete(n);
          }
          return next;
        });
      },
      { root: element, rootMargin: `${NEAR_MARGIN_PX}px 0px` },
    );
    for (const page of element.querySelectorAll(".pdf-view__page")) observer.observe(page);
    return () => observer.disconnect();
  }, [pdf, rest]);

  const step = useCallback(
    (direction: 1 | -1) => {
      setFit(false);
      setZoom((z) => stepZoom(z, direction));
    },
    [],
  );

  return (
    <div className="pdf-view">
      <div className="pdf-view__bar">
        <span className="pdf-view__pages">
          {pages} стр.
        </span>
        <button type="button" onClick={() => step(-1)} disabled={stepZoom(zoom, -1) === zoom}>
          Уменьшить
        </button>
        <span className="pdf-view__zoom">{zoomPercent(zoom)}</span>
        <button type="button" onClick={() => step(1)} disabled={stepZoom(zoom, 1) === zoom}>
          Увеличить
        </button>
        <button type="button" aria-pressed={fit} title="Страница по ширине панели" onClick={() => setFit(true)}>
          По ширине
        </button>
      </div>
      <div
        className="pdf-view__scroll"
        ref={scroller}
        onScroll={(event) => {
          const element = event.currentTarget;
          position.current = element.scrollHeight > 0 ? element.scrollTop / element.scrollHeight : 0;
        }}
      >
        {Array.from({ length: rest ? pages : 1 }, (_, i) => (
          <PdfPage
            key={i + 1}
            doc={pdf.doc}
            number={i + 1}
            zoom={zoom}
            near={i < 2 || near.has(i + 1)}
            defaultWidth={pdf.firstWidth}
            onSettled={i === 0 ? firstSettled : undefined}
          />
        ))}
      </div>
    </div>
  );
}
