// @vitest-environment node
import { describe, expect, test } from "vitest";
import { hasCyrillic, translateText } from "../i18n/translate";
import { CODE_TEXTS, GENERIC_TEXT, PROVIDER_STATUS_TEXT } from "./code-texts";
import { CONNECT_TEXT, HTTP_STATUS_TEXT, MISSING_COMMAND_TEXT, RESOLVE_TEXT, TIMEOUT_TEXT, UNEXPECTED_ANSWER_TEXT } from "./library-texts";
import { errorSentence, explainError, registerErrorTexts, shownFailure, shownText } from "./shown";

describe("the shown error", () => {
  test.each<[string, unknown, string, string | null]>([
    ["a bare code", "provider_unavailable", CODE_TEXTS.provider_unavailable, null],
    ["the kernel's code text", "Kernel: no_verified_version", CODE_TEXTS.no_verified_version, null],
    ["a record whose message is its code", { code: "inference_timeout", message: "inference_timeout" }, CODE_TEXTS.inference_timeout, null],
    ["an Error carrying a code", Object.assign(new Error("Kernel: native_busy"), { code: "native_busy" }), CODE_TEXTS.native_busy, null],
    ["a provider status code", "provider_status_503", PROVIDER_STATUS_TEXT, null],
    ["a native kind with its own sentence", "network:Нет соединения с сервером. Проверьте интернет.", "Нет соединения с сервером. Проверьте интернет.", null],
    ["a native kind with an English message", "system:OAuth callback state mismatch", CODE_TEXTS.system, "Подробности: OAuth callback state mismatch"],
    ["a word before a colon that is no kind", "warning: disk almost full", GENERIC_TEXT, "Подробности: warning: disk almost full"],
    ["a Russian sentence keeps its words over its code", { code: "provider_unavailable", message: "Провайдер временно недоступен (HTTP 503)." }, "Провайдер временно недоступен (HTTP 503).", null],
    ["backticks show as plain text", "Codex CLI не найден. Установите `codex` и выполните `codex login`.", "Codex CLI не найден. Установите codex и выполните codex login.", null],
    ["an unknown code", "weird_code", GENERIC_TEXT, "Код ошибки: weird_code"],
    ["an unknown code from the kernel", new Error("Kernel: weird_code"), GENERIC_TEXT, "Код ошибки: weird_code"],
    ["an exception message", new TypeError("Cannot read properties of undefined (reading 'x')"), GENERIC_TEXT, "Подробности: Cannot read properties of undefined (reading 'x')"],
    ["nothing at all", undefined, GENERIC_TEXT, null],
    ["an empty record", {}, GENERIC_TEXT, null],
    ["a failed status of a client", new Error("HTTP 404"), HTTP_STATUS_TEXT, "Подробности: HTTP 404"],
  ])("%s", (_name, failure, text, detail) => {
    expect(explainError(failure)).toEqual({ text, detail });
  });

  test.each<[string, string, string]>([
    ["WebKit's fetch", "Load failed", CONNECT_TEXT],
    ["Chromium's fetch", "Failed to fetch", CONNECT_TEXT],
    ["Firefox's fetch", "NetworkError when attempting to fetch resource.", CONNECT_TEXT],
    ["curl refused, after the native side's words", "Не удалось скачать runtime: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", CONNECT_TEXT],
    ["curl without a name server", "Could not resolve host: releases.example", RESOLVE_TEXT],
    ["curl out of time", "Operation timed out after 30001 milliseconds with 0 bytes received", TIMEOUT_TEXT],
    ["WebKit's JSON parser", "The string did not match the expected pattern.", UNEXPECTED_ANSWER_TEXT],
    ["a command the native side lacks", "Command models_scan not found", MISSING_COMMAND_TEXT],
  ])("a library text: %s", (_name, message, text) => {
    expect(explainError(new TypeError(message))).toEqual({ text, detail: null });
  });

  test("a screen's own text for a code wins and gets its English pair", () => {
    registerErrorTexts({ tool_error: "Инструмент сломался. Повторите." });
    expect(errorSentence("tool_error")).toBe("Инструмент сломался. Повторите.");
    expect(hasCyrillic(translateText("Инструмент сломался. Повторите."))).toBe(false);
  });

  test("an English text the interface wrote itself stays", () => {
    const english = translateText(CODE_TEXTS.native_busy);
    expect(errorSentence(new Error(english))).toBe(english);
  });

  test.each([
    ["an unknown code", "weird_code"],
    ["an exception message", new Error("Something broke")],
    ["a library text", "Load failed"],
  ])("in English, %s shows no Russian", (_name, failure) => {
    const english = translateText(errorSentence(failure));
    expect(hasCyrillic(english)).toBe(false);
  });

  test.each([
    ["a service's own words", "too many", "too many"],
    ["a raw code", "native_busy", CODE_TEXTS.native_busy],
    ["a native kind with an English message", "system: systemd-inhibit is missing", `${CODE_TEXTS.system}\nПодробности: systemd-inhibit is missing`],
    ["a library text", new TypeError("Load failed"), CONNECT_TEXT],
    ["nothing", new Error(""), GENERIC_TEXT],
  ])("where a service's words may show, only a raw failure is replaced: %s", (_name, failure, shown) => {
    expect(shownFailure(failure)).toBe(shown);
  });

  test.each([
    ["a tool's own output line", "npm ERR! missing script: build", "npm ERR! missing script: build"],
    ["a sentence", "Файл не найден.", "Файл не найден."],
    ["a code", "text_not_found", CODE_TEXTS.text_not_found],
    ["the kernel's code text", "Kernel: file_changed", CODE_TEXTS.file_changed],
    ["a library text", "Failed to fetch", CONNECT_TEXT],
  ])("where any text may show, only a raw one is replaced: %s", (_name, text, shown) => {
    expect(shownText(text)).toBe(shown);
  });
});
