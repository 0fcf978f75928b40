// One file's diff as drawn: git's note of a missing final line feed in
// words, each line's comment button apart from the diff's +/− column, and
// a long line drawn whole.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test, vi } from "vitest";
import { parseDiff } from "./diff-model";
import DiffView from "./DiffView";
import { CHANGES_TEXTS as T } from "./texts";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => document.body.replaceChildren());

const LONG = "x".repeat(40) + " " + "y".repeat(400) + " end-of-the-long-line";
const DIFF = [
  "diff --git a/a.txt b/a.txt",
  "--- a/a.txt",
  "+++ b/a.txt",
  "@@ -1,3 +1,3 @@",
  " same",
  "-old",
  "\\ No newline at end of file",
  "+new",
  "+" + LONG,
  "\\ No newline at end of file",
  "",
].join("\n");

function render() {
  const onComment = vi.fn();
  const host = document.body.appendChild(document.createElement("div"));
  act(() =>
    createRoot(host).render(
      <DiffView
        path="a.txt"
        model={parseDiff(DIFF)}
        truncated={false}
        hunkActions={false}
        staged={[]}
        disabled={false}
        armed={null}
        onHunk={() => undefined}
        onRevertClick={() => undefined}
        onComment={onComment}
      />,
    ),
  );
  return host;
}

// The drawn line whose text (sign included) is `text`.
const lineOf = (host: Element, text: string) =>
  [...host.querySelectorAll(".changes-diff__line")].find((line) => line.querySelector(".changes-diff__text")?.textContent === text)!;

test.each([
  ["a context line", " same", " "],
  ["a removed line", "-old", "-"],
  ["an added line", "+new", "+"],
])("%s has a comment button of its own, apart from the +/− column", (_name, text, sign) => {
  const host = render();
  const line = lineOf(host, text);
  expect(line.querySelector(".changes-diff__sign")?.textContent).toBe(sign);
  const buttons = line.querySelectorAll("button");
  expect(buttons.length).toBe(1);
  const button = buttons[0];
  expect(button.getAttribute("aria-label")).toBe(T.commentTitle);
  // A picture, no character: nothing in it reads as a diff marker.
  expect(button.textContent).toBe("");
  expect(button.querySelector("svg")?.getAttribute("aria-hidden")).toBe("true");
  expect(button.closest(".changes-diff__text")).toBeNull();
  // The button leads the row, before both line numbers and the text.
  expect([...line.children].map((child) => child.className)).toEqual([
    "changes-diff__comment",
    "changes-diff__number",
    "changes-diff__number",
    "changes-diff__text",
  ]);
  act(() => button.click());
  expect(host.querySelector(".changes-diff__editor-title")?.textContent).toContain(`${T.commentOne} `);
});

test("git's note of a missing final line feed reads in words under its line and offers no comment", () => {
  const host = render();
  const notes = [...host.querySelectorAll(".changes-diff__note")];
  expect(notes.map((note) => note.textContent)).toEqual([T.noNewline, T.noNewline]);
  expect(host.textContent).not.toContain("No newline");
  for (const note of notes) expect(note.closest(".changes-diff__line")!.querySelector("button")).toBeNull();
  // Each note follows the line it speaks of.
  expect(notes.map((note) => note.closest(".changes-diff__line")!.previousElementSibling!.querySelector(".changes-diff__text")?.textContent)).toEqual([
    "-old",
    "+" + LONG,
  ]);
});

test("a long line is drawn whole in its line", () => {
  const host = render();
  const line = lineOf(host, "+" + LONG);
  expect(line.querySelector(".changes-diff__text")!.textContent!.endsWith("end-of-the-long-line")).toBe(true);
});
