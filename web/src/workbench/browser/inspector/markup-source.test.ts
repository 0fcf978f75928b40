import { expect, test } from "vitest";
import { markupSource } from "./markup-source";

test.each([
  [
    "a relative path with its line",
    '<div data-inspector-relative-path="src/Card.vue" data-inspector-line="12"><b data-pick></b></div>',
    { file: "src/Card.vue", line: 12 },
  ],
  ["a source attribute on the element", '<b data-source="src/a.tsx:3:4" data-pick></b>', { file: "src/a.tsx:3:4" }],
  [
    "the nearest carrier wins",
    '<i data-locator="outer.tsx"><i data-sourcepos="1:1-2:2"><b data-pick></b></i></i>',
    { file: "1:1-2:2" },
  ],
  [
    "the first attribute in the list wins on one element",
    '<b data-sourcepos="x" data-source="y" data-pick></b>',
    { file: "y" },
  ],
  [
    "a line that is not a number is left out",
    '<b data-inspector-relative-path="a.vue" data-inspector-line="" data-pick></b>',
    { file: "a.vue" },
  ],
  [
    "three ancestors at most",
    '<i data-source="far.tsx"><i><i><i><b data-pick></b></i></i></i></i>',
    null,
  ],
  ["no markup place", "<p><b data-pick></b></p>", null],
])("%s", (_, markup, expected) => {
  document.body.innerHTML = markup;
  expect(markupSource(document.querySelector("[data-pick]")!)).toEqual(expected);
});
