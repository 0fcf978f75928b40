// @vitest-environment node
import { describe, expect, test } from "vitest";
import { isMacPlatform, workbenchKey, type KeyLike } from "./keys";
import { formatShortcut } from "./shortcut-label";

const key = (code: string, mods: Partial<KeyLike> = {}): KeyLike => ({ code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

describe("workbench shortcuts", () => {
  test.each([
    ["Ctrl+T off a Mac", key("KeyT", { ctrlKey: true }), false, { action: "launcher" }],
    ["⌘T on a Mac", key("KeyT", { metaKey: true }), true, { action: "launcher" }],
    ["Ctrl+T on a Mac is nothing", key("KeyT", { ctrlKey: true }), true, null],
    ["⌘W", key("KeyW", { metaKey: true }), true, { action: "close" }],
    ["⌘1", key("Digit1", { metaKey: true }), true, { action: "select", index: 0 }],
    ["⌘8", key("Digit8", { metaKey: true }), true, { action: "select", index: 7 }],
    ["⌘9 is the last", key("Digit9", { metaKey: true }), true, { action: "select", index: -1 }],
    ["⌘⇧1 is nothing", key("Digit1", { metaKey: true, shiftKey: true }), true, null],
    ["Ctrl+Tab", key("Tab", { ctrlKey: true }), true, { action: "cycle", step: 1 }],
    ["Ctrl+Shift+Tab", key("Tab", { ctrlKey: true, shiftKey: true }), false, { action: "cycle", step: -1 }],
    ["Ctrl+Shift+G on a Mac stays Ctrl", key("KeyG", { ctrlKey: true, shiftKey: true }), true, { action: "open", kind: "changes" }],
    ["⌘⇧G is nothing", key("KeyG", { metaKey: true, shiftKey: true }), true, null],
    ["Ctrl+`", key("Backquote", { ctrlKey: true }), false, { action: "open", kind: "terminal" }],
    ["Ctrl+Shift+T", key("KeyT", { ctrlKey: true, shiftKey: true }), false, { action: "open", kind: "tests" }],
    ["⌥⌘S", key("KeyS", { metaKey: true, altKey: true }), true, { action: "open", kind: "chat" }],
    ["Ctrl+Alt+T", key("KeyT", { ctrlKey: true, altKey: true }), false, { action: "open", kind: "browser" }],
    ["Ctrl+P", key("KeyP", { ctrlKey: true }), false, { action: "open", kind: "files" }],
    ["Ctrl+J", key("KeyJ", { ctrlKey: true }), false, { action: "toggle-bottom" }],
    ["a plain letter", key("KeyT"), false, null],
  ])("%s", (_name, event, mac, expected) => {
    expect(workbenchKey(event, mac)).toEqual(expected);
  });

  test.each([
    [{ platform: "MacIntel", userAgent: "Mozilla/5.0 (Macintosh)" }, true],
    [{ platform: "", userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit" }, true],
    [{ platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64)" }, false],
    [{ platform: "", userAgent: "Mozilla/5.0 (iPad; CPU OS 17 like Mac OS X)" }, false],
  ])("platform %j is a Mac: %s", (nav, mac) => {
    expect(isMacPlatform(nav as Navigator)).toBe(mac);
  });

  test.each([
    ["⌘T", false, "Ctrl+T"],
    ["⌥⌘S", false, "Ctrl+Alt+S"],
    ["⌃⇧G", false, "Ctrl+Shift+G"],
    ["⌃`", false, "Ctrl+`"],
    ["⌥⌘S", true, "⌥⌘S"],
  ])("%s shown off a Mac %s", (mac, isMac, shown) => {
    expect(formatShortcut(mac, isMac as boolean)).toBe(shown);
  });
});
