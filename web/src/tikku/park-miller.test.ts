import { expect, it } from "vitest";
import { parkMiller } from "./park-miller";

it("the generator from seed 7 gives the minimal standard sequence", () => {
  const g = parkMiller(7);
  expect([g.nextInt(), g.nextInt(), g.nextInt(), g.nextInt()]).toEqual([117649, 1977326743, 621132276, 452154665]);
  const f = parkMiller(7).next();
  expect(f).toBeCloseTo(117648 / 2147483646, 12);
});
