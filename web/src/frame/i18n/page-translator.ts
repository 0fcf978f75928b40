// Translates the page to English and keeps translating what shows up
// later; stopping restores every original text that is still in the page.
//
// The work is one walk over the page's texts, and per text one translation
// lookup (by the text, whose hash the engine keeps) and one write. Elements
// are not visited one by one: the excluded zones and the elements carrying
// translated attributes come from one selector query each, and the walk
// steps over a zone when it meets one. A translated
// text node carries its original under a private symbol instead of sitting
// in a map keyed by nodes: keying by node costs a hash of the node's
// wrapper on every look-up, and a detached node is dropped with its
// original by the garbage collector. Stopping walks the page once more and
// restores the texts it finds, so nodes that left the page are never
// visited. Nothing reads layout.
import { hasCyrillic, onTranslationsAdded, translateText } from "./translate";

export const TRANSLATED_ATTRIBUTES = ["title", "placeholder", "aria-label", "alt"] as const;
const FORGET_ABOVE = 4000;

// Zones whose texts are the user's or the model's own: never translated.
const EXCLUDED =
  "[data-no-translate], [contenteditable]:not([contenteditable='false']), textarea, pre, code, script, style, " +
  "[data-rich-text], [data-message-body], [data-markdown]";

const LABELLED = TRANSLATED_ATTRIBUTES.map((name) => `[${name}]`).join(", ");
const FIELD_PLACEHOLDERS = "input[placeholder], textarea[placeholder]";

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

// The excluded zones beneath `root` that no other zone holds, in page order.
function outermostZones(root: Element): Element[] {
  const zones: Element[] = [];
  for (const zone of root.querySelectorAll(EXCLUDED)) {
    const last = zones[zones.length - 1];
    if (last === undefined || !last.contains(zone)) zones.push(zone);
  }
  return zones;
}

// The zones met by nodes asked about in page order: which zone holds (or
// is) a node, each answer one position comparison or a few.
class ZoneCursor {
  private next = 0;
  constructor(readonly all: readonly Element[]) {}

  holding(node: Node): Element | null {
    while (this.next < this.all.length) {
      const zone = this.all[this.next];
      const position = zone.compareDocumentPosition(node);
      if (position === 0 || position & Node.DOCUMENT_POSITION_CONTAINED_BY) return zone;
      // The node comes before this zone: no zone holds it.
      if (!(position & Node.DOCUMENT_POSITION_FOLLOWING)) return null;
      this.next += 1;
    }
    return null;
  }
}

// The last node of `node`'s subtree in page order.
function lastInside(node: Node): Node {
  let last = node;
  while (last.lastChild) last = last.lastChild;
  return last;
}

export class PageTranslator {
  private readonly attributes = new Map<Element, Map<string, Remembered>>();
  private observer: MutationObserver | null = null;
  private root: Element | null = null;
  private sweepAbove = FORGET_ABOVE;
  private stopListening: (() => void) | null = null;
  private rewalkPending = false;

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
    this.stopListening = onTranslationsAdded(() => this.rewalkSoon());
  }

  // A screen's table can arrive after texts of its were shown (a chunk that
  // brings the pairs loads after another one drew them): the page is
  // walked again once the tables added in this task are all there.
  private rewalkSoon(): void {
    if (this.rewalkPending) return;
    this.rewalkPending = true;
    queueMicrotask(() => {
      this.rewalkPending = false;
      if (!this.observer || !this.root) return;
      this.onMutations(this.observer.takeRecords());
      this.translateTree(this.root);
      // The records of the walk's own writes.
      this.observer.takeRecords();
    });
  }

  stop(): void {
    if (!this.observer) return;
    this.stopListening?.();
    this.stopListening = null;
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
    const zones = new ZoneCursor(outermostZones(element));
    // The texts, in page order; a text inside a zone sends the walk past
    // that zone's last node.
    const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const zone = zones.holding(text);
      if (zone) walker.currentNode = lastInside(zone);
      else this.translateTextNode(text as Text, true);
    }
    // The attributes: of every element outside the zones; of a field that
    // opens a zone; inside a zone, of the fields with a placeholder.
    const fields = new ZoneCursor(zones.all);
    for (const labelled of element.querySelectorAll(LABELLED)) {
      const zone = fields.holding(labelled);
      if (zone === null) this.translateAttributes(labelled);
      else if (labelled.matches(zone === labelled ? "input, textarea" : FIELD_PLACEHOLDERS)) this.translateAttributes(labelled);
    }
  }

  private translateTextNode(node: TranslatedText, checked = false): void {
    const data = node.data;
    const known = node[ORIGINAL];
    if (known !== undefined && shownFor(known) === data) return;
    // Only a Cyrillic text can change, so only then is the (costlier) zone
    // test needed; the walk has made it already.
    if (!checked && hasCyrillic(data) && excluded(node.parentElement)) return;
    // One memo look-up for the texts the page repeats; a text without
    // Cyrillic letters comes back unchanged.
    const shown = translateText(data);
    if (shown === data) {
      // The screen wrote a text of its own (or one that stays Russian):
      // nothing to restore later.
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
    // The records of this pass's own writes: nothing in them to translate.
    this.observer?.takeRecords();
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
