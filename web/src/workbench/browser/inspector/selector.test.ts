import { beforeEach, describe, expect, test, vi } from "vitest";
import { browserEscape, fallbackEscape, isUnique, uniqueSelector } from "./selector";

beforeEach(() => {
  document.body.innerHTML = "";
});

function mount(markup: string): void {
  document.body.innerHTML = markup;
}

function picked(): Element {
  return document.querySelector("[data-pick]")!;
}

describe("unique selectors", () => {
  test.each([
    ["a unique id", '<p id="intro" data-pick></p><p></p>', "#intro"],
    ["an id with a colon", '<p id="r:0" data-pick></p><p></p>', "#r\\:0"],
    ["a unique data-testid", '<b data-testid="total" data-pick></b><b></b>', '[data-testid="total"]'],
    [
      "a data-cy when the data-testid repeats",
      '<b data-testid="x" data-cy="y" data-pick></b><b data-testid="x"></b>',
      '[data-cy="y"]',
    ],
    [
      "a repeated id falls through to the path",
      '<main><p id="dup"></p><p id="dup" data-pick></p></main>',
      "p:nth-of-type(2)",
    ],
    [
      "nth-of-type counts same-tag siblings only",
      "<ul><li></li><span></span><li data-pick></li></ul>",
      "li:nth-of-type(2)",
    ],
    [
      "no nth-of-type for the only child of its tag",
      "<section><h2></h2><p data-pick></p></section><section><h2></h2></section>",
      "p",
    ],
    [
      "an ancestor's unique id ends the path",
      '<div id="app"><ul><li></li><li><a data-pick></a></li></ul></div><ul><li><a></a></li><li><a></a></li></ul>',
      "#app > ul > li:nth-of-type(2) > a",
    ],
    [
      "meaningful classes join a step, generated ones do not",
      '<nav><a class="css-1x2y3z link active" data-pick></a></nav><a class="link"></a>',
      "a.link.active",
    ],
  ])("%s", (_, markup, expected) => {
    mount(markup);
    expect(uniqueSelector(picked())).toBe(expected);
    expect(document.querySelector(expected)).toBe(picked());
  });

  test("the path stops after seven steps and never names the root element", () => {
    const nested = "<div>".repeat(10) + "<i data-pick></i>" + "</div>".repeat(10);
    mount(nested + nested);
    const selector = uniqueSelector(picked());
    expect(selector.split(" > ")).toHaveLength(7);
    expect(selector).not.toMatch(/html|body/);
  });

  test("the fallback escape keeps only letters, digits, _ and -", () => {
    expect(fallbackEscape("a:b.c d_e-f9")).toBe("a\\:b\\.c\\ d_e-f9");
    mount('<p id="a.b" data-pick></p>');
    expect(uniqueSelector(picked(), fallbackEscape)).toBe("#a\\.b");
  });

  test("an id with a leading digit and a colon is escaped by the browser's function", () => {
    // The test document cannot parse hexadecimal escapes, so it answers
    // for the one selector a browser would match.
    mount('<p id="1:r0" data-pick></p>');
    expect(browserEscape()("1:r0")).toBe("\\31 \\:r0");
    const tried: string[] = [];
    const real = document.querySelectorAll.bind(document);
    const spy = vi.spyOn(document, "querySelectorAll").mockImplementation((selector: string) => {
      tried.push(selector);
      return selector === "#\\31 \\:r0" ? real("[data-pick]") : real(selector);
    });
    try {
      expect(uniqueSelector(picked())).toBe("#\\31 \\:r0");
      expect(tried).toEqual(["#\\31 \\:r0"]);
    } finally {
      spy.mockRestore();
    }
  });

  test.each([
    ["p", "<p></p>", true],
    ["p", "<p></p><p></p>", false],
    ["div", "<p></p>", false],
    ["p[", "<p></p>", false],
    ["#1a", '<p id="1a"></p>', false],
  ])("isUnique(%s) over %s → %s", (selector, markup, unique) => {
    mount(markup);
    expect(isUnique(document, selector)).toBe(unique);
  });
});
