// Dragging the side panel's left edge and the bottom panel's top edge. The
// pointer is captured; while a drag runs the document body carries a
// marker class (one for width, one for height) so other parts (browser
// pages) can step aside. A drag ends on pointer up, cancel, lost capture or
// window blur.
import type React from "react";
import { BOTTOM_HEIGHT, SIDE_WIDTH } from "../layout/normalize";
import type { WorkbenchController } from "./controller";

export const RESIZING_WIDTH = "workbench-resizing-width";
export const RESIZING_HEIGHT = "workbench-resizing-height";

// The stored width: at least 320 and leaving 320 for the chat.
export function clampWidth(width: number, workbenchWidth: number): number {
  return Math.round(Math.max(SIDE_WIDTH.min, Math.min(width, workbenchWidth - SIDE_WIDTH.min)));
}

// The stored height: at least 140 and at most three quarters of the chat area.
export function clampHeight(height: number, areaHeight: number): number {
  return Math.round(Math.max(BOTTOM_HEIGHT.min, Math.min(height, 0.75 * areaHeight)));
}

type Axis = "width" | "height";

function drag(event: React.PointerEvent, axis: Axis, apply: (delta: number) => void): void {
  if (event.button !== 0) return;
  event.preventDefault();
  const handle = event.currentTarget as HTMLElement;
  const pointer = event.pointerId;
  const start = axis === "width" ? event.clientX : event.clientY;
  const marker = axis === "width" ? RESIZING_WIDTH : RESIZING_HEIGHT;
  try {
    handle.setPointerCapture(pointer);
  } catch {
    // A pointer that is already gone cannot be captured; the drag still ends below.
  }
  document.body.classList.add(marker);
  const move = (e: PointerEvent) => {
    if (e.pointerId !== pointer) return;
    apply(start - (axis === "width" ? e.clientX : e.clientY));
  };
  const end = () => {
    document.body.classList.remove(marker);
    handle.removeEventListener("pointermove", move);
    handle.removeEventListener("pointerup", end);
    handle.removeEventListener("pointercancel", end);
    handle.removeEventListener("lostpointercapture", end);
    window.removeEventListener("blur", end);
    try {
      if (handle.hasPointerCapture(pointer)) handle.releasePointerCapture(pointer);
    } catch {
      // Already released.
    }
  };
  handle.addEventListener("pointermove", move);
  handle.addEventListener("pointerup", end);
  handle.addEventListener("pointercancel", end);
  handle.addEventListener("lostpointercapture", end);
  window.addEventListener("blur", end);
}

export function useResize(controller: WorkbenchController, area: () => { width: number; height: number }) {
  return {
    // `startWidth`: the width the panel shows (narrower than the stored one
    // while it leaves the message column its minimum), so the edge follows
    // the pointer.
    width: (event: React.PointerEvent, startWidth = controller.layout().sideWidth) => {
      drag(event, "width", (delta) => controller.update({ sideWidth: clampWidth(startWidth + delta, area().width) }));
    },
    height: (event: React.PointerEvent) => {
      const startHeight = controller.layout().bottomHeight;
      drag(event, "height", (delta) => controller.update({ bottomHeight: clampHeight(startHeight + delta, area().height) }));
    },
  };
}
