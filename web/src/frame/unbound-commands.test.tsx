// Commands the native side does not bind are never sent: the shell lists
// what it binds, the invocation refuses the rest with the native side's own
// text, and the callers that would hit them on a normal start leave them out.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createBridge } from "./bridge/install";
import { reportError, resetReportsForTests } from "./errors/report";
import { commandBound, invokeCommand } from "./invoke";
import type { ShellApi } from "./shell";
import { normalizeWorkShell } from "./work-shell/record";
import { ServicePage } from "./work-shell/ServicePage";

// The plain frame's address is never asked here.
vi.mock("./work-shell/page-reach", () => ({ pageAnswers: () => new Promise<boolean>(() => {}) }));

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

// A shell that records every call and answers true; `commands` as given.
function fakeShell(commands?: readonly string[]): { shell: ShellApi; sent: string[] } {
  const sent: string[] = [];
  const shell: ShellApi = {
    invoke: async (cmd) => {
      sent.push(cmd);
      return cmd === "plugin:event|listen" ? 1 : true;
    },
    callback: () => 1,
    dropCallback: () => {},
    ...(commands === undefined ? {} : { commands }),
  };
  window.__zendrikShell = shell;
  return { shell, sent };
}

const settled = (promise: Promise<unknown>) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error: unknown) => ({ ok: false, error }),
  );

beforeEach(() => {
  resetReportsForTests();
  localStorage.clear();
  // A frame's address is checked, never fetched.
  (window as unknown as { happyDOM: { settings: { disableIframePageLoading: boolean } } }).happyDOM.settings.disableIframePageLoading = true;
});

afterEach(() => {
  delete window.__zendrikShell;
  delete window.zendrikDesktop;
});

describe("invocation", () => {
  test.each([
    ["a listed command is sent", ["desktop_settings_get"], "desktop_settings_get", { ok: true, value: true }, true],
    ["an unlisted one is refused unsent", ["desktop_settings_get"], "webview_error_log", { ok: false, error: "Command webview_error_log not found" }, false],
    ["plug-in commands are never listed and always sent", [], "plugin:app|version", { ok: true, value: true }, true],
    ["a shell without a list gets everything", undefined, "browser_open", { ok: true, value: true }, true],
  ] as const)("%s", async (_name, commands, command, answer, reached) => {
    const { sent } = fakeShell(commands);
    expect(await settled(invokeCommand(command))).toEqual(answer);
    expect(sent).toEqual(reached ? [command] : []);
    expect(commandBound(command)).toBe(reached);
  });

  test("outside the shell nothing is bound", () => {
    expect(commandBound("desktop_settings_get")).toBe(false);
    expect(commandBound("plugin:app|version")).toBe(false);
  });

  test("bridge properties of unbound commands reject without a call", async () => {
    const { sent } = fakeShell(["desktop_settings_get"]);
    const bridge = createBridge();
    const rect = { x: 0, y: 0, width: 10, height: 10 };
    expect(await settled(bridge.browserOpen("t", "https://example.org/", rect))).toEqual({
      ok: false,
      error: "Command browser_open not found",
    });
    expect(await settled(bridge.getDesktopSettings())).toEqual({ ok: true, value: true });
    expect(sent).toEqual(["desktop_settings_get"]);
  });
});

describe("callers", () => {
  test.each([
    ["bound", ["webview_error_log"], ["webview_error_log"]],
    ["not bound", ["desktop_settings_get"], []],
  ] as const)("an error report when the error log is %s", (_name, commands, expected) => {
    const { sent } = fakeShell(commands);
    window.zendrikDesktop = createBridge();
    reportError({ kind: "window" }, new Error("boom"));
    expect(sent).toEqual(expected);
  });

  test.each([
    ["with native tabs opens a tab", ["browser_open", "browser_set_bounds"], false, "browser_open"],
    ["without them shows a plain frame and sends nothing", ["desktop_external_open"], true, undefined],
  ] as const)("a service page %s", async (_name, commands, framed, opened) => {
    const { sent } = fakeShell(commands);
    window.zendrikDesktop = createBridge();
    globalThis.IS_REACT_ACT_ENVIRONMENT = true;
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    try {
      await act(async () => root.render(<ServicePage service="messenger" state={normalizeWorkShell({})} />));
      const frame = host.querySelector("iframe.service-page__frame");
      expect(frame !== null).toBe(framed);
      if (frame) expect(frame.getAttribute("src")).toMatch(/\/messenger\/#\/home$/);
      expect(host.querySelector(".service-page__failure")).toBeNull();
      expect(sent.find((cmd) => cmd.startsWith("browser_"))).toBe(opened);
      if (!opened) expect(sent).toEqual([]);
    } finally {
      await act(async () => root.unmount());
      host.remove();
    }
  });
});
