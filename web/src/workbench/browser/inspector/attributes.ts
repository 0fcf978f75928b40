// The parts of an element's description read straight from its markup.

import { CLASS_TEXT_LIMIT, HTML_LIMIT, clip } from "./text-cuts";

const MAX_ATTRIBUTES = 12;

/** Up to twelve attributes in document order; `style`, `class` and event
 *  handlers are left out (they are long and say little about the element). */
export function describedAttributes(element: Element): Record<string, string> {
  const described: Record<string, string> = {};
  let count = 0;
  for (const attribute of Array.from(element.attributes)) {
    if (count === MAX_ATTRIBUTES) break;
    const name = attribute.name;
    if (name === "style" || name === "class" || name.toLowerCase().startsWith("on")) continue;
    described[name] = clip(attribute.value, 200);
    count += 1;
  }
  return described;
}

/** The class attribute's first 300 characters; empty when the element's
 *  class name is not text (an SVG element's animated class). */
export function classText(element: Element): string {
  const className: unknown = element.className;
  return typeof className === "string" ? className.slice(0, CLASS_TEXT_LIMIT) : "";
}

export function describedHtml(element: Element): string {
  return clip(element.outerHTML, HTML_LIMIT);
}
