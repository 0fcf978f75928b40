// The notice of a sent code names the address the code went to, whatever
// the service's own message says, in both languages.
import { afterEach, describe, expect, test } from "vitest";
import { switchLanguage } from "../frame/i18n/language";
import { sentNotice } from "./forms";
import "./texts";

const ADDRESS = "ada@example.test";

afterEach(() => switchLanguage("ru"));

describe("sent code notice", () => {
  test.each([
    ["the service's bare message", { message: "Код отправлен", ttl: 600 }, "Код отправлен на ada@example.test. Он действует 10 минут."],
    ["no message", { ttl: 600 }, "Код отправлен на ada@example.test. Он действует 10 минут."],
    ["a blank message", { message: "  " }, "Код отправлен на ada@example.test. Он действует 10 минут."],
    ["an answer that is no object", null, "Код отправлен на ada@example.test. Он действует 10 минут."],
    ["a message that names the address", { message: "Мы отправили код на Ada@Example.test" }, "Мы отправили код на Ada@Example.test"],
  ] as const)("%s", (_what, answer, shown) => {
    expect(sentNotice(answer, ADDRESS)).toBe(shown);
  });

  test("in English the notice names the address too", () => {
    switchLanguage("en");
    expect(sentNotice({ message: "Код отправлен" }, ADDRESS)).toBe("The code was sent to ada@example.test. It is valid for 10 minutes.");
  });
});
