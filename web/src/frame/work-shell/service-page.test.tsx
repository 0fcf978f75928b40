// A web service page in a plain frame: a loading note until the frame has
// loaded, the offline error with "Повторить" when its address does not
// answer (and "Повторить" asks again), and the ID page at the site address
// the shell passes.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { switchLanguage } from "../i18n/language";
import type { ShellApi } from "../shell";
import { SITE_ORIGIN } from "../site";
import { normalizeWorkShell } from "./record";
import type { ServiceId } from "./services";

// Each ask of an address waits for the test's answer.
const asks: { url: string; answer: (answers: boolean) => void }[] = [];
vi.mock("./page-reach", () => ({
  pageAnswers: (url: string) => new Promise<boolean>((answer) => asks.push({ url, answer })),
}));
const { ServicePage } = await import("./ServicePage");

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

// A shell without browser tabs, passing `siteOrigin` when given.
function shellWith(siteOrigin?: string) {
  const shell: ShellApi = {
    invoke: async () => null,
    callback: () => 1,
    dropCallback: () => {},
    commands: ["desktop_external_open"],
    ...(siteOrigin === undefined ? {} : { siteOrigin }),
  };
  window.__zendrikShell = shell;
}

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  (window as unknown as { happyDOM: { settings: { disableIframePageLoading: boolean } } }).happyDOM.settings.disableIframePageLoading = true;
  asks.length = 0;
  localStorage.clear();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  delete window.__zendrikShell;
  switchLanguage("ru");
});

const show = (service: ServiceId) => act(async () => root.render(<ServicePage service={service} state={normalizeWorkShell({})} />));
const frame = () => host.querySelector<HTMLIFrameElement>("iframe.service-page__frame");
const content = () => host.querySelector<HTMLElement>(".service-page__content")!;
const loadingNote = () => host.querySelector(".service-page__loading")?.textContent ?? null;
const alert = () => host.querySelector("[role=alert]")?.textContent ?? null;
const answer = (answers: boolean) => act(async () => asks.at(-1)!.answer(answers));
const frameLoads = () => act(async () => frame()!.dispatchEvent(new Event("load")));

describe("a service page in a plain frame", () => {
  test("shows loading until the frame has loaded", async () => {
    shellWith();
    await show("messenger");
    expect(content().dataset.pageState).toBe("loading");
    expect(loadingNote()).toBe("Загрузка…");
    expect(frame()?.getAttribute("src")).toBe(`${SITE_ORIGIN}/messenger/#/home`);
    await answer(true);
    await frameLoads();
    expect(content().dataset.pageState).toBe("ready");
    expect(loadingNote()).toBeNull();
    expect(alert()).toBeNull();
  });

  test("an address that does not answer shows the offline error; «Повторить» asks again and shows the page", async () => {
    shellWith("http://127.0.0.1:9");
    await show("id");
    await frameLoads();
    await answer(false);
    expect(content().dataset.pageState).toBe("offline");
    expect(frame()).toBeNull();
    expect(loadingNote()).toBeNull();
    expect(alert()).toBe("Не удалось открыть ID: нет связи с 127.0.0.1:9Повторить");

    await act(async () => host.querySelector<HTMLButtonElement>("[data-service-retry]")!.click());
    expect(asks.map((a) => a.url)).toEqual(["http://127.0.0.1:9/account", "http://127.0.0.1:9/account"]);
    expect(content().dataset.pageState).toBe("loading");
    expect(alert()).toBeNull();
    await answer(true);
    await frameLoads();
    expect(content().dataset.pageState).toBe("ready");
  });

  test("the offline error in English", async () => {
    shellWith();
    switchLanguage("en");
    await show("messenger");
    await answer(false);
    expect(host.querySelector("[role=alert] p")?.textContent).toBe(`Could not open Messenger: no connection to ${new URL(SITE_ORIGIN).host}`);
    expect(host.querySelector("[data-service-retry]")?.textContent).toBe("Retry");
  });
});

describe("the site a service page comes from", () => {
  test.each([
    ["ID follows the shell's site address", "id", "http://127.0.0.1:4321", "http://127.0.0.1:4321/account"],
    ["ID without one is the built-in site's", "id", undefined, `${SITE_ORIGIN}/account`],
    ["an address that is no origin is not used", "id", "http://127.0.0.1:4321/path", `${SITE_ORIGIN}/account`],
    ["another scheme is not used", "id", "ftp://127.0.0.1", `${SITE_ORIGIN}/account`],
    ["Messenger stays on the built-in site", "messenger", "http://127.0.0.1:4321", `${SITE_ORIGIN}/messenger/#/home`],
  ] as const)("%s", async (_what, service, siteOrigin, src) => {
    shellWith(siteOrigin);
    await show(service);
    expect(frame()?.getAttribute("src")).toBe(src);
    expect(asks.map((a) => a.url)).toEqual([src]);
  });
});
