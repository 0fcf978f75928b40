// One page of the PDF view: a placeholder until the page comes near the
// visible area, then a canvas drawn at the zoom times the device pixel
// ratio. A page that leaves the area again gives its canvas up.
import { memo, useEffect, useRef, useState } from "react";
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from "pdfjs-dist";
import { canvasScale, CSS_PER_POINT } from "./zoom";

export const PLACEHOLDER_HEIGHT = 800;

interface Props {
  doc: PDFDocumentProxy;
  number: number;
  zoom: number;
  near: boolean;
  // Width in points of the first page, the placeholder's width.
  defaultWidth: number;
  // Called once a draw has ended, drawn or failed (not when it was
  // cancelled by the page leaving or the zoom changing).
  onSettled?: () => void;
}

function PdfPageView({ doc, number, zoom, near, defaultWidth, onSettled }: Props) {
  const canvas = useRef<HTMLCanvasElement>(null);
  // The page's size at scale 1, once it has been loaded.
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const [drawn, setDrawn] = useState(false);

  useEffect(() => {
    if (!near) return;
    let task: RenderTask | null = null;
    let page: PDFPageProxy | null = null;
    let live = true;
    setDrawn(false);
    void (async () => {
      page = await doc.getPage(number);
      if (!live) return;
      const base = page.getViewport({ scale: 1 });
      setSize({ width: base.width, height: base.height });
      const target = canvas.current;
      if (!target) return;
      const ratio = window.devicePixelRatio || 1;
      const viewport = page.getViewport({ scale: canvasScale(base.width, base.height, zoom * CSS_PER_POINT * ratio) });
      target.width = Math.max(1, Math.floor(viewport.width));
      target.height = Math.max(1, Math.floor(viewport.height));
      task = page.render({ canvas: target, viewport });
      await task.promise;
      if (live) setDrawn(true);
    })().then(
      () => live && onSettled?.(),
      () => live && onSettled?.(),
    );
    return () => {
      live = false;
      task?.cancel();
      // Drops the page's parsed drawing once nothing draws it.
      void task?.promise.catch(() => undefined).finally(() => page?.cleanup());
      if (!task) page?.cleanup();
      // A page out of reach keeps no pixels.
      const target = canvas.current;
      if (target) {
        target.width = 0;
        target.height = 0;
      }
    };
  }, [doc, number, zoom, near, onSettled]);

  const scale = zoom * CSS_PER_POINT;
  const width = Math.floor((size?.width ?? defaultWidth) * scale);
  const height = size ? Math.floor(size.height * scale) : PLACEHOLDER_HEIGHT;
  return (
    <div
      className="pdf-view__page"
      data-page={number}
      data-rendered={drawn ? "" : undefined}
      style={{ width, height }}
    >
      {near && <canvas ref={canvas} />}
    </div>
  );
}

export const PdfPage = memo(PdfPageView);
