// The computed styles worth telling the agent about: a fixed list in a
// fixed order, with the values every element has by default left out so
// the summary shows what this element sets.

import { clip } from "./text-cuts";

const PROPERTIES = [
  "display",
  "position",
  "width",
  "height",
  "margin",
  "padding",
  "gap",
  "flex-direction",
  "justify-content",
  "align-items",
  "grid-template-columns",
  "color",
  "background-color",
  "background-image",
  "font-family",
  "font-size",
  "font-weight",
  "line-height",
  "letter-spacing",
  "text-align",
  "border",
  "border-radius",
  "box-shadow",
  "opacity",
  "z-index",
  "overflow",
] as const;

const DEFAULTS = new Set([
  "none",
  "normal",
  "auto",
  "0px",
  "static",
  "visible",
  "rgba(0, 0, 0, 0)",
  "start",
  "1",
  "0px none rgb(0, 0, 0)",
]);

// Child-layout properties mean something only on a flex or grid container.
const FLEX_OR_GRID = new Set(["gap", "flex-direction", "justify-content", "align-items"]);

export interface ComputedValues {
  getPropertyValue(property: string): string;
}

export function styleSummary(computed: ComputedValues): Record<string, string> {
  const display = computed.getPropertyValue("display");
  const layoutBox = display.includes("flex") || display.includes("grid");
  const summary: Record<string, string> = {};
  for (const property of PROPERTIES) {
    const value = computed.getPropertyValue(property);
    if (value === "" || DEFAULTS.has(value)) continue;
    if (FLEX_OR_GRID.has(property) && !layoutBox) continue;
    if (property === "grid-template-columns" && !display.includes("grid")) continue;
    if (property === "border" && value.startsWith("0px ")) continue;
    summary[property] = clip(value, 160);
  }
  return summary;
}
