// @vitest-environment node
import { describe, expect, test } from "vitest";
import { isSurfaceColor, readFrameMessage, readViewerMessage, slideBox, TEXT } from "./protocol";
import { ThumbnailCache, thumbnailKey } from "./thumbnail-cache";

describe("messages from the frame", () => {
  test.each([
    [{ type: "slide", index: 0, total: 3 }, { type: "slide", index: 0, total: 3 }],
    [{ type: "slide", index: 499, total: 500 }, { type: "slide", index: 499, total: 500 }],
    [{ type: "slide", index: 0, total: 0 }, null],
    [{ type: "slide", index: 3, total: 3 }, null],
    [{ type: "slide", index: -1, total: 3 }, null],
    [{ type: "slide", index: 0.5, total: 3 }, null],
    [{ type: "slide", index: 0, total: 501 }, null],
    [{ type: "slide", index: "0", total: 3 }, null],
    [{ type: "slide", index: 0, total: Number.NaN }, null],
    [{ type: "ready", extra: 1 }, { type: "ready" }],
    [{ type: "busy" }, { type: "busy" }],
    [{ type: "thumbnail", image: "data:image/png;base64,AAAA" }, { type: "thumbnail", image: "data:image/png;base64,AAAA" }],
    [{ type: "thumbnail", image: "data:image/jpeg;base64,AAAA" }, null],
    [{ type: "thumbnail", image: "data:image/png;base64," + "A".repeat(3 * 1024 * 1024) }, null],
    [{ type: "error" }, { type: "error", message: TEXT.failed }],
    [{ type: "error", message: "  " }, { type: "error", message: TEXT.failed }],
    [{ type: "navigate", url: "https://example.com" }, null],
    ["ready", null],
    [null, null],
  ])("%j is read as %j", (data, expected) => {
    expect(readFrameMessage(data)).toEqual(expected);
  });

  test("an error text is cut to 300 characters", () => {
    const message = readFrameMessage({ type: "error", message: "ж".repeat(1000) });
    expect(message).toEqual({ type: "error", message: "ж".repeat(300) });
  });
});

describe("messages to the frame", () => {
  test.each([
    [{ type: "surface", color: "#1e1e1e" }, true],
    [{ type: "surface", color: "rgb(30, 30, 30)" }, true],
    [{ type: "surface", color: "rgba(0, 0, 0, 0.5)" }, true],
    [{ type: "surface", color: "oklch(0.2 0.01 250 / 80%)" }, true],
    [{ type: "surface", color: "white" }, true],
    [{ type: "surface", color: "#12345" }, false],
    [{ type: "surface", color: "red; background-image: url(https://x)" }, false],
    [{ type: "surface", color: "url(data:image/png;base64,AAAA)" }, false],
    [{ type: "surface", color: "rgb(1, 2, 3)) , url(x" }, false],
    [{ type: "surface", color: "var(--x)" }, false],
    [{ type: "surface", color: "" }, false],
    [{ type: "surface", color: 12 }, false],
    [{ type: "show", index: 2 }, true],
    [{ type: "show", index: -1 }, false],
    [{ type: "show", index: 1.5 }, false],
    [{ type: "open", bytes: new ArrayBuffer(4) }, true],
    [{ type: "open", bytes: new Uint8Array(4) }, false],
    [{ type: "thumbnail", bytes: "UEsDBA==" }, false],
    [{ type: "dispose" }, true],
    [{ type: "eval", code: "1" }, false],
  ])("%j accepted: %s", (data, accepted) => {
    expect(readViewerMessage(data) !== null).toBe(accepted);
  });

  test("a colour the browser cannot parse is refused even when it looks like one", () => {
    const css = globalThis.CSS;
    Object.defineProperty(globalThis, "CSS", { value: { supports: () => false }, configurable: true });
    try {
      expect(isSurfaceColor("#fff")).toBe(false);
    } finally {
      Object.defineProperty(globalThis, "CSS", { value: css, configurable: true });
    }
  });
});

describe("slide box", () => {
  test.each([
    // a 16:9 slide in a wide window is limited by the height
    [1032, 432, 960, 540, 32, { width: 711, height: 400 }],
    // in a tall window by the width
    [432, 1032, 960, 540, 32, { width: 400, height: 225 }],
    // thumbnails fill the frame
    [640, 640, 960, 540, 0, { width: 640, height: 360 }],
    [640, 640, 540, 960, 0, { width: 360, height: 640 }],
  ])("%i × %i for %i × %i less %i", (w, h, sw, sh, pad, expected) => {
    expect(slideBox(w, h, sw, sh, pad)).toEqual(expected);
  });
});

describe("thumbnail cache", () => {
  test("drops the oldest images while the total exceeds the budget", () => {
    const cache = new ThumbnailCache(10);
    cache.set("a", "1234");
    cache.set("b", "1234");
    cache.set("c", "12");
    expect(cache.totalChars).toBe(10);
    cache.set("d", "123");
    expect([cache.get("a"), cache.get("b"), cache.get("c"), cache.get("d")]).toEqual([undefined, "1234", "12", "123"]);
    expect(cache.totalChars).toBe(9);
  });

  test("setting a key again replaces it and makes it the newest", () => {
    const cache = new ThumbnailCache(7);
    cache.set("a", "1234");
    cache.set("b", "12");
    cache.set("a", "123");
    cache.set("c", "123");
    expect([cache.get("a"), cache.get("b"), cache.get("c")]).toEqual(["123", undefined, "123"]);
    expect(cache.totalChars).toBe(6);
  });

  test("keys keep accounts apart", () => {
    expect(thumbnailKey("u-1", "ab")).toBe("u-1:ab");
    expect(thumbnailKey("u-1", "ab")).not.toBe(thumbnailKey("u-2", "ab"));
  });
});
