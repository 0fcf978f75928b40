import { expect, it } from "vitest";
import { countClick, type ClickMood } from "./clicks";

it("clicks within 5 s: the fourth annoys for 2.6 s, the sixth hurts and sends it away for 1.8 to 16.8 s; older clicks do not count", () => {
  const moods: ClickMood["kind"][] = [];
  let recent: number[] = [];
  let away = 0;
  for (const at of [0, 6000, 6500, 7000, 7500, 8000, 8500]) {
    const counted = countClick(recent, at, () => 1);
    recent = counted.recent;
    moods.push(counted.mood.kind);
    if (counted.mood.kind === "annoyed") expect(counted.mood.until).toBe(at + 2600);
    if (counted.mood.kind === "hurt") away = counted.mood.awayFor;
  }
  expect(moods).toEqual(["none", "none", "none", "none", "annoyed", "none", "hurt"]);
  expect(away).toBe(16_800);
  expect(countClick([1, 2, 3, 4, 5], 6, () => 0).mood).toEqual({ kind: "hurt", awayFor: 1800 });
});
