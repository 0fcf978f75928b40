import { describe, expect, test } from "vitest";
import {
  failedRequestMessage,
  failedStatusMessage,
  loadFailureMessage,
  rejectionMessage,
  requestLabel,
  scriptErrorMessage,
} from "./console-messages";

describe("console messages", () => {
  // Detached elements, so the test document tries no network load.
  test.each([
    ["an image", "img", { src: "http://h/missing.png" }, "Не загрузился img: http://h/missing.png"],
    ["a script", "script", { src: "http://h/app.js" }, "Не загрузился script: http://h/app.js"],
    ["a style sheet", "link", { rel: "stylesheet", href: "http://h/site.css" }, "Не загрузился link: http://h/site.css"],
    ["an element without an address", "video", {}, "Не загрузился video: "],
  ])("a load failure of %s", (_, tag, attributes: Record<string, string>, expected) => {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    expect(loadFailureMessage(element)).toBe(expected);
  });

  test("the current source comes before the source attribute", () => {
    const element = { tagName: "IMG", currentSrc: "http://h/2x.png", src: "http://h/1x.png" } as unknown as Element;
    expect(loadFailureMessage(element)).toBe("Не загрузился img: http://h/2x.png");
  });

  test.each([
    [{ message: "x is not defined", filename: "http://h/a.js", lineno: 3, colno: 9 }, "x is not defined (http://h/a.js:3:9)"],
    [{ message: "", filename: "" }, "Ошибка"],
    [{ message: "Script error." }, "Script error."],
  ])("an uncaught error %j", (event, expected) => {
    expect(scriptErrorMessage(event).message).toBe(expected);
  });

  test("an uncaught error and a rejection carry the error's stack", () => {
    const error = new RangeError("too far");
    expect(scriptErrorMessage({ message: "too far", error }).stack).toBe(error.stack);
    expect(rejectionMessage(error)).toEqual({
      message: "Необработанный отказ промиса: RangeError: too far",
      stack: error.stack,
    });
    expect(rejectionMessage({ code: 7 })).toEqual({ message: 'Необработанный отказ промиса: {"code":7}', stack: "" });
  });

  test.each([
    ["text with a method", "/api/items", { method: "POST" }, "POST /api/items"],
    ["text alone", "/api/items", undefined, "GET /api/items"],
    ["a request object", new Request("http://h/api", { method: "PUT" }), undefined, "PUT http://h/api"],
    ["a request object with a method given", new Request("http://h/api"), { method: "DELETE" }, "DELETE http://h/api"],
    ["an address object", new URL("http://h/x?y=1"), undefined, "GET http://h/x?y=1"],
  ])("the label of %s", (_, input, init, expected) => {
    expect(requestLabel(input, init)).toBe(expected);
  });

  test("statuses from 400 are failures; a failed request describes its error", () => {
    expect(failedStatusMessage("GET /a", 404)).toBe("GET /a → 404");
    expect(failedStatusMessage("GET /a", 399)).toBeNull();
    expect(failedRequestMessage("GET http://127.0.0.1:9/", new TypeError("Failed to fetch")).message).toBe(
      "GET http://127.0.0.1:9/ → TypeError: Failed to fetch",
    );
  });
});
