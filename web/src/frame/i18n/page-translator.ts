// Translates the page to English and keeps translating what shows up
// later; stopping restores every original text that is still in the page.
//
// The work is one walk over the page, and per text one translation lookup
// (by the text, whose hash the engine keeps) and one write. A translated
// text node carries its original under a private symbol instead of sitting
// in a map keyed by nodes: keying by node costs a hash of the node's
// wrapper on every look-up, and a detached node is dropped with its
// original by the garbage collector. Stopping walks the page once more and
// restores the texts it finds, so nodes that left the page are never
// visited. Nothing reads layout.
import { hasCyrillic, translateText } from "./translate";

export const TRANSLATED_ATTRIBUTES = ["title", "placeholder", "aria-label", "alt"] as const;
const FORGET_ABOVE = 4000;

// Zones whose texts are the user's or the model's own: never translated.
const EXCLUDED =
  "[data-no-translate], [contenteditable]:not([contenteditable='false']), textarea, pre, code, script, style, " +
  "[data-rich-text], [data-message-body], [data-markdown]";

// The tags among EXCLUDED; an element of another tag without attributes
// cannot match it, which spares the selector match for most elements.
const EXCLUDED_TAGS = new Set(["textarea", "pre", "code", "script", "style"]);

// The original text; what was shown instead is its (remembered)
// translation, so only the original needs keeping.
type Remembered = string;
const shownFor = (original: Remembered) => translateText(original);

// The original of a translated text node, kept on the node itself.
const ORIGINAL = Symbol("zendrik original text");
type TranslatedText = Text & { [ORIGINAL]?: Remembered };

function excluded(element: Element | null): boolean {
  return element !== null && element.closest(EXCLUDED) !== null;
}

// Whether `element` itself opens an excluded zone (element.matches(EXCLUDED)).
function opensExcludedZone(element: Element, hasAttributes: boolean): boolean {
  return EXCLUDED_TAGS.has(element.localName) || (hasAttributes && element.matches(EXCLUDED));
}

export class PageTranslator {
  private readonly attributes = new Map<Element, Map<string, Remembered>>();
  private observer: MutationObserver | null = null;
  private root: Element | null = null;
  private sweepAbove = FORGET_ABOVE;

  get active(): boolean {
    return this.observer !== null;
  }

  start(root: Element = document.body): void {
    if (this.observer) return;
    this.root = root;
    this.translateTree(root);
    this.observer = new MutationObserver((records) => this.onMutations(records));
    this.observer.observe(root, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true,
      attributeFilter: [...TRANSLATED_ATTRIBUTES],
    });
  }

  stop(): void {
    if (!this.observer) return;
    this.onMutations(this.observer.takeRecords());
    this.observer.disconnect();
    this.observer = null;
    // Every text node still in the document, once: those carrying an
    // original get it back (unless the screen wrote a text of its own).
    const page = this.root?.ownerDocument.documentElement;
    if (page) {
      const walker = page.ownerDocument.createTreeWalker(page, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode() as TranslatedText | null; node; node = walker.nextNode() as TranslatedText | null) {
        const original = node[ORIGINAL];
        if (original === undefined) continue;
        node[ORIGINAL] = undefined;
        if (node.data === shownFor(original)) node.data = original;
      }
    }
    for (const [element, map] of this.attributes) {
      if (!element.isConnected) continue;
      for (const [name, entry] of map) {
        if (element.getAttribute(name) === shownFor(entry)) element.setAttribute(name, entry);
      }
    }
    this.attributes.clear();
    this.sweepAbove = FORGET_ABOVE;
    this.root = null;
  }

  private translateTree(node: Node): void {
    if (node.nodeType === Node.TEXT_NODE) {
      this.translateTextNode(node as Text);
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const element = node as Element;
    this.translateAttributes(element);
    if (excluded(element)) {
      // Placeholders inside excluded zones still count for inputs.
      for (const input of element.querySelectorAll("input[placeholder], textarea[placeholder]")) {
        this.translateAttributes(input);
      }
      return;
    }
    // One native walk over elements and texts (no filter callback per
    // node); an excluded subtree is stepped over, its input placeholders
    // still count.
    const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    let current = walker.nextNode();
    while (current) {
      if (current.nodeType === Node.TEXT_NODE) {
        this.translateTextNode(current as Text, true);
        current = walker.nextNode();
        continue;
      }
      const child = current as Element;
      const hasAttributes = child.hasAttributes();
      if (!opensExcludedZone(child, hasAttributes)) {
        if (hasAttributes) this.translateAttributes(child);
        current = walker.nextNode();
        continue;
      }
      if (child.matches("input, textarea")) this.translateAttributes(child);
      for (const input of child.querySelectorAll("input[placeholder], textarea[placeholder]")) this.translateAttributes(input);
      current = walker.nextSibling();
      while (!current && walker.parentNode()) current = walker.nextSibling();
    }
  }

  private translateTextNode(node: TranslatedText, checked = false): void {
    const data = node.data;
    const known = node[ORIGINAL];
    if (known !== undefined && shownFor(known) === data) return;
    if (!hasCyrillic(data)) {
      // The screen wrote a text of its own: nothing to restore later.
      if (known !== undefined) node[ORIGINAL] = undefined;
      return;
    }
    if (!checked && excluded(node.parentElement)) return;
    const shown = translateText(data);
    if (shown === data) {
      if (known !== undefined) node[ORIGINAL] = undefined;
      return;
    }
    node[ORIGINAL] = data;
    node.data = shown;
  }

  private translateAttributes(element: Element): void {
    if (!element.hasAttributes()) return;
    for (const name of TRANSLATED_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (value === null) continue;
      this.translateAttribute(element, name, value);
    }
  }

  private translateAttribute(element: Element, name: string, value: string): void {
    const map = this.attributes.get(element);
    const known = map?.get(name);
    if (known !== undefined && shownFor(known) === value) return;
    // A field's own text is the user's; its placeholder and labels are not.
    const labelOfField = element.matches("input, textarea");
    const zone = labelOfField ? element.parentElement : element;
    if (!hasCyrillic(value) || excluded(zone)) {
      if (known !== undefined) map!.delete(name);
      return;
    }
    const shown = translateText(value);
    if (shown === value) {
      if (known !== undefined) map!.delete(name);
      return;
    }
    const entries = map ?? new Map<string, Remembered>();
    entries.set(name, value);
    if (!map) this.attributes.set(element, entries);
    element.setAttribute(name, shown);
    this.forgetDetachedAttributes();
  }

  private onMutations(records: MutationRecord[]): void {
    for (const record of records) {
      if (record.type === "childList") {
        for (const node of record.addedNodes) if (node.isConnected) this.translateTree(node);
      } else if (record.type === "characterData") {
        const node = record.target as Text;
        if (node.isConnected) this.translateTextNode(node);
      } else if (record.type === "attributes" && record.attributeName) {
        const element = record.target as Element;
        const value = element.getAttribute(record.attributeName);
        if (value !== null && element.isConnected) this.translateAttribute(element, record.attributeName, value);
      }
    }
  }

  // Elements with remembered attributes are few; past 4,000 of them, those
  // that left the page are forgotten, and the next sweep waits until as
  // many again were added.
  private forgetDetachedAttributes(): void {
    if (this.attributes.size <= this.sweepAbove) return;
    for (const element of this.attributes.keys()) if (!element.isConnected) this.attributes.delete(element);
    this.sweepAbove = Math.max(FORGET_ABOVE, this.attributes.size + FORGET_ABOVE);
  }
}
