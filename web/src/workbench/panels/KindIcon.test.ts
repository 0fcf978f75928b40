// Every tab kind's glyph is a text symbol: an emoji picture needs a colour
// emoji font the window does not have and shows as a missing-glyph box.
import { expect, test } from "vitest";
import { WORKBENCH_KINDS, type WorkbenchKind } from "../kinds";
import { GLYPHS } from "./KindIcon";

test.each(Object.keys(WORKBENCH_KINDS) as WorkbenchKind[])("the %s glyph is drawn as text", (kind) => {
  const glyph = GLYPHS[kind];
  expect(glyph.trim()).not.toBe("");
  expect(glyph).not.toMatch(/\p{Emoji_Presentation}|\uFE0F/u);
  expect([...glyph].every((c) => c.codePointAt(0)! <= 0xffff)).toBe(true);
});
