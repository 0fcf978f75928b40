import { expect, it } from "vitest";
import { parkMiller } from "./park-miller";
import { layerMotions } from "./scenes/motion";
import { sceneNamed } from "./scenes/scenes";

it("the generator from seed 7 gives the minimal standard sequence", () => {
  const g = parkMiller(7);
  expect([g.nextInt(), g.nextInt(), g.nextInt(), g.nextInt()]).toEqual([117649, 1977326743, 621132276, 452154665]);
  const f = parkMiller(7).next();
  expect(f).toBeCloseTo(117648 / 2147483646, 12);
});

it.each([
  ["svg", 70, 3, 0.06, 1],
  ["html", 90, 0, 0.12, 0.55],
] as const)("scene layers of kind %s stay within their reach", (kind, reach, degrees, grow, opacity) => {
  const motions = layerMotions(Array.from({ length: 40 }, () => kind));
  for (const m of motions) {
    expect(Math.abs(m.dx)).toBeLessThanOrEqual(reach);
    expect(Math.abs(m.dy)).toBeLessThanOrEqual(reach);
    expect(Math.abs(m.rotate)).toBeLessThanOrEqual(degrees);
    expect(m.scale).toBeGreaterThanOrEqual(1);
    expect(m.scale).toBeLessThanOrEqual(1 + grow);
    expect(m.opacity).toBe(opacity);
  }
  // The same seed moves the layers the same way every time.
  expect(layerMotions([kind, kind])).toEqual(motions.slice(0, 2));
});

it("an unknown scene name falls back to field-notes", () => {
  expect(sceneNamed("nope").name).toBe("field-notes");
  expect(sceneNamed("code-current").tone).toBe("light");
});
