import { describe, expect, test } from "vitest";
import { isMeaningfulClass } from "./classes";
import { shortName } from "./selector";

describe("meaningful class names", () => {
  test.each([
    ["card_a1B2c", false],
    ["css-1x2y3z", false],
    ["sc-AbCdE", false],
    ["svelte-x1y2", false],
    ["Emotion-abcd", false],
    ["jsx-123", true], // three characters after the prefix are not a generated tail
    ["a1b2c3d", false], // a hash alone
    ["btn-primary", true],
    ["item-12345", true], // digits only: no letter, not a hash
    ["header", true],
    ["x".repeat(39), true],
    ["x".repeat(40), false],
  ])("%s → %s", (name, meaningful) => {
    expect(isMeaningfulClass(name)).toBe(meaningful);
  });
});

describe("short names", () => {
  test.each([
    ['<button id="save" class="css-1x2y3z btn btn-primary large">', "button#save.btn.btn-primary"],
    ['<DIV class="card_a1B2c">', "div"],
    ["<span>", "span"],
  ])("%s → %s", (markup, expected) => {
    document.body.innerHTML = `${markup}</${markup.slice(1).split(/[ >]/)[0]}>`;
    expect(shortName(document.body.firstElementChild!)).toBe(expected);
  });
});
