import { describe, expect, test } from "vitest";
import { classText, describedAttributes, describedHtml } from "./attributes";
import { clip, firstLines, renderedText } from "./text-cuts";
import { describeArguments, describeValue } from "./values";

describe("text cuts", () => {
  test.each([
    ["  a \n\t b  ", "a b"],
    ["x".repeat(300), "x".repeat(300)],
    ["x".repeat(301), `${"x".repeat(297)}…`],
    [`  ${"y ".repeat(200)}`, `${"y ".repeat(148)}y…`],
  ])("rendered text %#", (text, expected) => {
    expect(renderedText(text)).toBe(expected);
  });

  test("clip and first lines", () => {
    expect(clip("abcdef", 5)).toBe("ab…");
    expect(clip("abcde", 5)).toBe("abcde");
    expect(firstLines("1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 8)).toBe("1\n2\n3\n4\n5\n6\n7\n8");
  });
});

describe("element markup", () => {
  test("attributes: twelve in document order, without style, class and handlers, values cut at 200", () => {
    const element = document.createElement("div");
    element.setAttribute("style", "color: red");
    element.setAttribute("class", "card");
    element.setAttribute("onclick", "go()");
    element.setAttribute("onMouseOver", "go()");
    element.setAttribute("long", "v".repeat(201));
    for (let index = 0; index < 14; index += 1) element.setAttribute(`data-a${index}`, String(index));
    const described = describedAttributes(element);
    expect(Object.keys(described)).toEqual(["long", ...Array.from({ length: 11 }, (_, index) => `data-a${index}`)]);
    expect(described.long).toBe(`${"v".repeat(197)}…`);
  });

  test("the outer HTML is cut at 1,500 characters", () => {
    const element = document.createElement("p");
    element.textContent = "z".repeat(2000);
    const html = describedHtml(element);
    expect(html).toHaveLength(1498);
    expect(html).toBe(`<p>${"z".repeat(1494)}…`);
    element.textContent = "short";
    expect(describedHtml(element)).toBe("<p>short</p>");
  });

  test("the class text is cut at 300 and empty for an SVG element", () => {
    const element = document.createElement("p");
    element.className = "c".repeat(400);
    expect(classText(element)).toBe("c".repeat(300));
    // An SVG element's class name is an animated value, not text.
    const svgLike = { className: { baseVal: "icon", animVal: "icon" } } as unknown as Element;
    expect(classText(svgLike)).toBe("");
  });
});

describe("values in console messages", () => {
  const cyclic: Record<string, unknown> = { name: "loop" };
  cyclic.self = cyclic;
  const unprintable = Object.create(null) as object;
  function named(): void {}

  test.each([
    ["an error", new TypeError("bad input"), "TypeError: bad input"],
    ["text", "as is", "as is"],
    ["undefined", undefined, "undefined"],
    ["null", null, "null"],
    ["an object", { a: [1, "b"] }, '{"a":[1,"b"]}'],
    ["a cyclic object", cyclic, "[object Object]"],
    ["a function", named, String(named)],
    ["a symbol", Symbol("s"), "Symbol(s)"],
    ["a big integer", 10n, "10"],
    ["an object without a prototype", unprintable, "{}"],
  ])("%s", (_, value, expected) => {
    expect(describeValue(value)).toBe(expected);
  });

  test("an object whose text form throws is still described", () => {
    const hostile = {
      toJSON() {
        throw new Error("no json");
      },
      toString() {
        throw new Error("no text");
      },
    };
    expect(describeValue(hostile)).toBe("[object Object]");
  });

  test("arguments join with spaces and take the first error's stack", () => {
    const first = new Error("one");
    const second = new Error("two");
    const described = describeArguments(["failed:", first, 3, second]);
    expect(described.message).toBe("failed: Error: one 3 Error: two");
    expect(described.stack).toBe(first.stack);
    expect(describeArguments(["plain"]).stack).toBe("");
  });
});
