// The interface's own texts that stay Russian in the English interface:
// every visible text node, and every translated attribute (title,
// placeholder, aria-label, alt) of a visible element, that holds a Cyrillic
// letter outside the zones of user content (chat messages, rendered
// Markdown, editors and fields, code and file contents, and whatever the
// page marks data-no-translate: file and chat names, the user's entries).
// One script run per screen gathers them, each with where it is.

// The zones the page translator leaves alone, as the user sees them.
const USER_CONTENT =
  "[data-no-translate], [contenteditable]:not([contenteditable='false']), textarea, pre, code, script, style, " +
  "[data-rich-text], [data-message-body], [data-markdown]";

const GATHER = `
  const [zones, attributes] = arguments;
  const cyrillic = /[\\u0400-\\u04FF]/;
  const visible = (element) =>
    typeof element.checkVisibility === "function"
      ? element.checkVisibility({ visibilityProperty: true })
      : element.getClientRects().length > 0;
  // A short path to the element: up to four ancestors, each as its tag, its
  // first class and a data-* attribute that names it.
  const where = (element) => {
    const steps = [];
    for (let at = element; at && at !== document.body && steps.length < 4; at = at.parentElement) {
      let step = at.tagName.toLowerCase();
      if (at.classList.length > 0) step += "." + at.classList[0];
      const named = [...at.attributes].find((a) => /^data-(section|page|view|kind|stage|label|path|tab|provider)$/.test(a.name));
      if (named) step += "[" + named.name + "=" + JSON.stringify(named.value) + "]";
      steps.unshift(step);
    }
    return steps.join(" > ");
  };
  const found = [];
  const seen = new Set();
  const keep = (text, element, what) => {
    const key = what + "\\u0000" + text;
    if (seen.has(key)) return;
    seen.add(key);
    found.push({ text, where: where(element) + (what === "text" ? "" : " @" + what) });
  };
  // Every visible text is counted: a screen that shows none was not read.
  let shown = 0;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    const text = node.data.trim();
    if (!element || text === "" || !visible(element)) continue;
    shown += 1;
    if (cyrillic.test(text) && !element.closest(zones)) keep(text, element, "text");
  }
  for (const element of document.body.querySelectorAll(attributes.map((name) => "[" + name + "]").join(", "))) {
    if (!visible(element)) continue;
    // A field's own labels count even where the field opens a zone, and
    // its placeholder inside any zone.
    const zone = element.closest(zones);
    const field = element.matches("input, textarea");
    for (const name of attributes) {
      const value = element.getAttribute(name);
      const checked = zone === null || (field && (zone === element || name === "placeholder"));
      if (checked && value !== null && cyrillic.test(value)) keep(value.trim(), element, name);
    }
  }
  return { lang: document.documentElement.lang, shown, found };
`;

// The untranslated texts the window shows now, as `{screen, text, where}`;
// the page must be in English.
export async function untranslatedTexts(session, screen) {
  const { lang, shown, found } = await session.execute(GATHER, [USER_CONTENT, ["title", "placeholder", "aria-label", "alt"]]);
  if (lang !== "en") throw new Error(`${screen}: the page is not in English (lang "${lang}")`);
  if (shown < 3) throw new Error(`${screen}: the window shows ${shown} text(s), so the screen was not read`);
  return found.map((entry) => ({ screen, ...entry }));
}

// The failure message: every text, grouped by screen, with where it is.
export function describeUntranslated(found) {
  const byScreen = new Map();
  for (const { screen, text, where } of found) {
    if (!byScreen.has(screen)) byScreen.set(screen, []);
    byScreen.get(screen).push(`  ${JSON.stringify(text)}  (${where})`);
  }
  const lines = [`${found.length} text(s) stay Russian in the English interface:`];
  for (const [screen, texts] of byScreen) lines.push(`${screen}:`, ...texts);
  return lines.join("\n");
}
