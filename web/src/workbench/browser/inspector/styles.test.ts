import { describe, expect, test } from "vitest";
import { styleSummary } from "./styles";

function computed(values: Record<string, string>) {
  return { getPropertyValue: (property: string) => values[property] ?? "" };
}

const childLayout = {
  gap: "8px",
  "flex-direction": "column",
  "justify-content": "center",
  "align-items": "stretch",
  "grid-template-columns": "1fr 1fr",
};

describe("style summary", () => {
  test.each([
    ["block", {}],
    ["flex", { gap: "8px", "flex-direction": "column", "justify-content": "center", "align-items": "stretch" }],
    ["inline-flex", { gap: "8px", "flex-direction": "column", "justify-content": "center", "align-items": "stretch" }],
    ["grid", childLayout],
  ])("child-layout properties on display %s", (display, kept) => {
    const summary = styleSummary(computed({ display, ...childLayout }));
    expect(summary).toEqual({ display, ...kept });
  });

  test("default values and empty values are left out, the rest keep their order", () => {
    const summary = styleSummary(
      computed({
        display: "block",
        position: "static",
        width: "120px",
        height: "auto",
        margin: "0px",
        color: "rgb(17, 24, 39)",
        "background-color": "rgba(0, 0, 0, 0)",
        "background-image": "none",
        "font-weight": "normal",
        "text-align": "start",
        opacity: "1",
        overflow: "visible",
        border: "0px none rgb(0, 0, 0)",
        "z-index": "3",
      }),
    );
    expect(Object.entries(summary)).toEqual([
      ["display", "block"],
      ["width", "120px"],
      ["color", "rgb(17, 24, 39)"],
      ["z-index", "3"],
    ]);
  });

  test.each([
    ["0px solid rgb(255, 0, 0)", undefined],
    ["1px solid rgb(255, 0, 0)", "1px solid rgb(255, 0, 0)"],
  ])("border %s", (border, kept) => {
    expect(styleSummary(computed({ border })).border).toBe(kept);
  });

  test("a value longer than 160 characters is cut to 157 and an ellipsis", () => {
    const family = "a".repeat(161);
    expect(styleSummary(computed({ "font-family": family }))["font-family"]).toBe(`${"a".repeat(157)}…`);
    const exact = "b".repeat(160);
    expect(styleSummary(computed({ "font-family": exact }))["font-family"]).toBe(exact);
  });
});
