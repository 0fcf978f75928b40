// Source places some build tools write into the markup itself, read from
// the element or its nearest three ancestors.

const FILE_ATTRIBUTES = ["data-inspector-relative-path", "data-source", "data-locator", "data-sourcepos"] as const;

export function markupSource(element: Element): { file: string; line?: number } | null {
  let node: Element | null = element;
  for (let depth = 0; node !== null && depth < 4; depth += 1, node = node.parentElement) {
    const name = FILE_ATTRIBUTES.find((attribute) => node!.hasAttribute(attribute));
    if (name === undefined) continue;
    const file = node.getAttribute(name) ?? "";
    const line = node.getAttribute("data-inspector-line") ?? "";
    return /^\d{1,9}$/.test(line) ? { file, line: Number(line) } : { file };
  }
  return null;
}
