// The still figure inside a callout: one frame of the expression.
import { useEffect, useRef } from "react";
import { CELL_PX, COLS, frameTones, paintTones, paletteOf, ROWS } from "./draw";

export default function CalloutFigure({ expression }: { expression: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const element = canvas.current;
    const ctx = element?.getContext("2d");
    if (element && ctx) paintTones(ctx, frameTones({ time: 0, expression, blink: false }), paletteOf(element));
  }, [expression]);
  return <canvas ref={canvas} className="tikku-callout__figure" data-tikku-figure="callout" width={COLS * CELL_PX} height={ROWS * CELL_PX} aria-hidden="true" />;
}
