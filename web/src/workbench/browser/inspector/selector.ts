// Short names and unique CSS selectors for picked elements. The selector
// must find the same element again when the application or the agent runs
// it against the page, so every candidate is checked against the document.

import { meaningfulClasses } from "./classes";

export type Escape = (text: string) => string;

/** Backslash before every character other than letters, digits, "_" and
 *  "-": used where the browser has no CSS escaping function. */
export function fallbackEscape(text: string): string {
  return text.replace(/[^A-Za-z0-9_-]/g, (ch) => `\\${ch}`);
}

export function browserEscape(): Escape {
  const css = (globalThis as { CSS?: { escape?: unknown } }).CSS;
  return typeof css?.escape === "function" ? (text) => (css.escape as Escape)(text) : fallbackEscape;
}

/** Exactly one match in the document; a selector that does not parse is not unique. */
export function isUnique(document: Document, selector: string): boolean {
  try {
    return document.querySelectorAll(selector).length === 1;
  } catch {
    return false;
  }
}

/** Tag, "#id" when there is one, and the first two meaningful classes. */
export function shortName(element: Element): string {
  const tag = element.tagName.toLowerCase();
  const id = element.id ? `#${element.id}` : "";
  const classes = meaningfulClasses(element).slice(0, 2);
  return tag + id + classes.map((name) => `.${name}`).join("");
}

const TEST_ATTRIBUTES = ["data-testid", "data-test", "data-cy"] as const;
const MAX_STEPS = 7;

function quoted(value: string): string {
  return `"${value.replace(/["\\]/g, (ch) => `\\${ch}`).replace(/\n/g, "\\a ")}"`;
}

function pathStep(element: Element, escape: Escape): string {
  const tag = element.tagName.toLowerCase();
  const classes = meaningfulClasses(element)
    .slice(0, 2)
    .map((name) => `.${escape(name)}`)
    .join("");
  const parent = element.parentElement;
  if (parent === null) return tag + classes;
  const sameTag = Array.from(parent.children).filter((child) => child.tagName === element.tagName);
  if (sameTag.length < 2) return tag + classes;
  return `${tag}${classes}:nth-of-type(${sameTag.indexOf(element) + 1})`;
}

/** A selector that finds `element` alone: its id, a test attribute, or a
 *  " > " path of at most seven steps that stops at an ancestor's unique id. */
export function uniqueSelector(element: Element, escape: Escape = browserEscape()): string {
  const document = element.ownerDocument;
  const idSelector = (node: Element) => (node.id ? `#${escape(node.id)}` : "");
  const own = idSelector(element);
  if (own && isUnique(document, own)) return own;
  for (const name of TEST_ATTRIBUTES) {
    const value = element.getAttribute(name);
    if (value === null) continue;
    const selector = `[${name}=${quoted(value)}]`;
    if (isUnique(document, selector)) return selector;
  }
  const steps: string[] = [];
  let node: Element | null = element;
  while (node !== null && node !== document.documentElement && steps.length < MAX_STEPS) {
    const id = idSelector(node);
    if (id && isUnique(document, id)) {
      steps.unshift(id);
      return steps.join(" > ");
    }
    steps.unshift(pathStep(node, escape));
    const path = steps.join(" > ");
    if (isUnique(document, path)) return path;
    node = node.parentElement;
  }
  return steps.join(" > ");
}
