import { describe, expect, test } from "vitest";
import { placeSide } from "./side-place";

describe("the side panel's place from the chat area's width", () => {
  test.each([
    // area, stored width, expanded, place
    ["wide area: the stored width", 1400, 560, false, { mode: "beside", width: 560 }],
    ["exactly room for both", 980, 560, false, { mode: "beside", width: 560 }],
    ["default window with the sidebar: narrowed to keep 420 for messages", 928, 560, false, { mode: "beside", width: 508 }],
    ["narrowed down to the panel's own minimum", 740, 560, false, { mode: "beside", width: 320 }],
    ["a stored width below the room stays", 928, 400, false, { mode: "beside", width: 400 }],
    ["one pixel short of both minimums: a drawer", 739, 560, false, { mode: "drawer", width: 560 }],
    ["minimum window with the sidebar: a drawer leaving a strip of chat", 628, 560, false, { mode: "drawer", width: 560 }],
    ["a drawer narrower than the stored width on a small area", 500, 560, false, { mode: "drawer", width: 452 }],
    ["a drawer never below the panel's minimum while the area allows", 350, 560, false, { mode: "drawer", width: 320 }],
    ["a drawer no wider than a tiny area", 300, 560, false, { mode: "drawer", width: 300 }],
    ["expanded takes the whole area at any width", 628, 560, true, { mode: "full" }],
    ["expanded on a wide area", 1400, 560, true, { mode: "full" }],
    ["not measured yet: the stored width", 0, 700, false, { mode: "beside", width: 700 }],
  ])("%s", (_name, area, width, expanded, place) => {
    expect(placeSide(area, width, expanded)).toEqual(place);
  });

  test("the message column keeps at least 420 px beside the panel at every area width", () => {
    for (let area = 200; area <= 2000; area += 7) {
      const place = placeSide(area, 2400, false);
      if (place.mode === "beside") expect(area - place.width).toBeGreaterThanOrEqual(420);
      else expect(place.mode).toBe("drawer");
    }
  });
});
