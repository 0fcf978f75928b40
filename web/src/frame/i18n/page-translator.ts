// Translates the page to English and keeps translating what shows up
// later; stopping restores every original text that is still in the page.
import { hasCyrillic, translateText } from "./translate";

export const TRANSLATED_ATTRIBUTES = ["title", "placeholder", "aria-label", "alt"] as const;
const FORGET_ABOVE = 4000;

// Zones whose texts are the user's or the model's own: never translated.
const EXCLUDED =
  "[data-no-translate], [contenteditable]:not([contenteditable='false']), textarea, pre, code, script, style, " +
  "[data-rich-text], [data-message-body], [data-markdown]";

// The original text; what was shown instead is its (remembered)
// translation, so only the original needs keeping.
type Remembered = string;
const shownFor = (original: Remembered) => translateText(original);

function excluded(element: Element | null): boolean {
  return element !== null && element.closest(EXCLUDED) !== null;
}

export class PageTranslator {
  private readonly texts = new Map<Text, Remembered>();
  private readonly attributes = new Map<Element, Map<string, Remembered>>();
  private observer: MutationObserver | null = null;
  private sweepAbove = FORGET_ABOVE;

  get active(): boolean {
    return this.observer !== null;
  }

  // Texts plus elements with remembered attributes.
  get rememberedCount(): number {
    return this.texts.size + this.attributes.size;
  }

  start(root: Element = document.body): void {
    if (this.observer) return;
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
    for (const [node, entry] of this.texts) {
      if (node.isConnected && node.data === shownFor(entry)) node.data = entry;
    }
    for (const [element, map] of this.attributes) {
      if (!element.isConnected) continue;
      for (const [name, entry] of map) {
        if (element.getAttribute(name) === shownFor(entry)) element.setAttribute(name, entry);
      }
    }
    this.texts.clear();
    this.attributes.clear();
    this.sweepAbove = FORGET_ABOVE;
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
    // A plain walk (no filter callback per node) that skips excluded
    // subtrees; their input placeholders still count.
    let current: Node | null = element.firstChild;
    while (current) {
      let descend = false;
      if (current.nodeType === Node.TEXT_NODE) {
        this.translateTextNode(current as Text, true);
      } else if (current.nodeType === Node.ELEMENT_NODE) {
        const child = current as Element;
        if (child.matches(EXCLUDED)) {
          if (child.matches("input, textarea")) this.translateAttributes(child);
          for (const input of child.querySelectorAll("input[placeholder], textarea[placeholder]")) this.translateAttributes(input);
        } else {
          this.translateAttributes(child);
          descend = child.firstChild !== null;
        }
      }
      if (descend) {
        current = current.firstChild;
        continue;
      }
      while (current && current !== element && !current.nextSibling) current = current.parentNode;
      current = current && current !== element ? current.nextSibling : null;
    }
  }

  private translateTextNode(node: Text, checked = false): void {
    const data = node.data;
    const known = this.texts.get(node);
    if (known !== undefined && shownFor(known) === data) return;
    if (!hasCyrillic(data)) {
      // The screen wrote a text of its own: nothing to restore later.
      if (known !== undefined) this.texts.delete(node);
      return;
    }
    if (!checked && excluded(node.parentElement)) return;
    const shown = translateText(data);
    if (shown === data) {
      if (known !== undefined) this.texts.delete(node);
      return;
    }
    this.texts.set(node, data);
    node.data = shown;
    this.forgetDetached();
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
    const placeholderOfInput = name === "placeholder" && element.matches("input, textarea");
    const zone = placeholderOfInput ? element.parentElement : element;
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
    this.forgetDetached();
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

  // Past 4,000 remembered texts, those of nodes that left the page are
  // forgotten. The next sweep waits until as many again were added, so a
  // page that really holds many texts is not swept on every write.
  private forgetDetached(): void {
    if (this.rememberedCount <= this.sweepAbove) return;
    for (const node of this.texts.keys()) if (!node.isConnected) this.texts.delete(node);
    for (const element of this.attributes.keys()) if (!element.isConnected) this.attributes.delete(element);
    this.sweepAbove = Math.max(FORGET_ABOVE, this.rememberedCount + FORGET_ABOVE);
  }
}
