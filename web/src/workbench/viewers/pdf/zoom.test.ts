// @vitest-environment node
import { describe, expect, test } from "vitest";
import { canvasScale, fitZoom, MAX_CANVAS_PIXELS, stepZoom, zoomPercent } from "./zoom";

describe("zoom steps", () => {
  test.each<[number, 1 | -1, number]>([
    [1, 1, 1.25],
    [1, -1, 0.75],
    [0.5, -1, 0.5],
    [3, 1, 3],
    // From in-between values (a fitted zoom) to the next level on each side.
    [1.1, 1, 1.25],
    [1.1, -1, 1],
    [0.3, -1, 0.3],
    [0.3, 1, 0.5],
    [4, -1, 3],
    // Within 0.01 of a level counts as that level.
    [1.005, 1, 1.25],
    [1.245, 1, 1.5],
    [1.245, -1, 1],
  ])("%s stepped %s → %s", (zoom, direction, next) => {
    expect(stepZoom(zoom, direction)).toBe(next);
  });

  test("the percent is rounded", () => {
    expect([zoomPercent(1), zoomPercent(0.75), zoomPercent(1.333)]).toEqual(["100%", "75%", "133%"]);
  });
});

describe("fit to width", () => {
  test.each<[number, number, number]>([
    // A4 (595 pt ≈ 793 CSS px) in an 800 px panel: 1.008 → 1.
    [800, 595, 1],
    // Letter (612 pt = 816 px) in 1200 px: 1.47 → 1.45.
    [1200, 612, 1.45],
    // Rounded down in steps of 0.05, not to the nearest.
    [816 * 0.999, 612, 0.95],
    // Never below 0.25.
    [100, 612, 0.25],
    // No width known yet: 1.
    [0, 612, 1],
    [800, 0, 1],
  ])("panel %s px, page %s pt → %s", (panel, page, zoom) => {
    expect(fitZoom(panel, page)).toBeCloseTo(zoom, 10);
  });
});

describe("canvas resolution", () => {
  test("an ordinary page keeps its scale; a huge one is drawn within the pixel cap at its aspect", () => {
    expect(canvasScale(612, 792, 4)).toBe(4);
    const scale = canvasScale(14400, 14400, 8);
    expect(scale).toBeLessThan(8);
    expect((14400 * scale) ** 2).toBeCloseTo(MAX_CANVAS_PIXELS, 0);
  });
});
