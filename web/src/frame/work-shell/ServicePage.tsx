// A web service page: the maker's page in a built-in browser tab laid over
// the content area, kept in step with the layout every animation frame and
// hidden under dialogs, popovers and backdrops and when the page is left.
// Where the native side has no browser tabs (no bridge, or a build without
// `browser_open`) the page shows in a plain frame, with a loading note until
// the frame has loaded and, when its address does not answer, the offline
// error with a retry in its place.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { desktopBridge } from "../bridge/install";
import { textFor } from "../i18n/translate";
import { currentLanguage, subscribeLanguage } from "../i18n/language";
import { commandBound } from "../invoke";
import { accountSiteOrigin, SITE_ORIGIN } from "../site";
import { errorText } from "../toast";
import { pageAnswers } from "./page-reach";
import type { WorkShellState } from "./record";
import { SERVICE_TEXTS } from "./service-texts";
import { serviceInfo, type ServiceId } from "./services";
import { workShellStore } from "./store";

// Window event {service, url}: show `url` in that web service's page.
export const SERVICE_NAVIGATE = "zendrik:service-navigate";

export const EMBED_STYLE_ID = "zendrik-desktop-embed";
const EMBED_CSS =
  "[data-site-navigation],[data-site-sidebar],[data-service-dock],body>header,body>nav,body>aside{display:none!important}";

// Runs in every page of the tab; changes only pages of the maker's site.
export function embedScript(origin: string = SITE_ORIGIN): string {
  return `(() => {
  if (location.origin !== ${JSON.stringify(new URL(origin).origin)}) return;
  const add = () => {
    if (document.getElementById(${JSON.stringify(EMBED_STYLE_ID)})) return;
    const style = document.createElement("style");
    style.id = ${JSON.stringify(EMBED_STYLE_ID)};
    style.textContent = ${JSON.stringify(EMBED_CSS)};
    (document.head || document.documentElement).appendChild(style);
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", add); else add();
})();`;
}

const OVERLAYS =
  "dialog[open], [role='dialog'], [role='alertdialog'], [data-popover-open], [data-approval-backdrop], [data-backdrop]";
// Panels that may open over the content area's left edge.
const LEFT_PANELS = "[data-left-panel]";

interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
  visible: boolean;
}

export const HIDDEN_BOUNDS: Bounds = { x: 0, y: 0, width: 1, height: 1, visible: false };

function overlayOpen(): boolean {
  if (document.querySelector(OVERLAYS)) return true;
  try {
    return document.querySelector(":popover-open") !== null;
  } catch {
    return false;
  }
}

function contentBounds(area: HTMLElement): Bounds {
  if (overlayOpen()) return HIDDEN_BOUNDS;
  const rect = area.getBoundingClientRect();
  let left = rect.left;
  for (const panel of document.querySelectorAll(LEFT_PANELS)) {
    const edge = panel.getBoundingClientRect();
    if (edge.width > 0 && edge.left <= left + 1 && edge.right > left) left = Math.min(edge.right, rect.right);
  }
  const width = Math.max(1, Math.round(rect.right - left));
  const height = Math.max(1, Math.round(rect.height));
  return { x: Math.round(left), y: Math.round(rect.top), width, height, visible: true };
}

// Tabs opened during this page's life, with the address each last showed:
// shown again (and sent to a newer remembered address) instead of reopened.
const openedTabs = new Map<string, string>();

// The site a service's pages come from: the account page (ID) follows the
// site address setting, like every account address; the others are the
// built-in site's.
export function serviceOrigin(service: ServiceId): string {
  return service === "id" ? accountSiteOrigin() : SITE_ORIGIN;
}

export function serviceHome(service: ServiceId, state: WorkShellState): string {
  if (service === "worker" && state.workerBase) return SITE_ORIGIN + state.workerBase;
  return serviceOrigin(service) + (serviceInfo(service)?.webPath ?? "/");
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

type FrameState = "loading" | "ready" | "offline";

// The plain frame's state: "loading" until the frame has loaded, "offline"
// once the address is found not to answer. Each attempt asks again.
function useFrameState(url: string, attempt: number, active: boolean): [FrameState, () => void] {
  const [state, setState] = useState<FrameState>("loading");
  useEffect(() => {
    if (!active) return;
    setState("loading");
    const stop = new AbortController();
    void pageAnswers(url, stop.signal).then((answers) => {
      if (!answers && !stop.signal.aborted) setState("offline");
    });
    return () => stop.abort();
  }, [url, attempt, active]);
  const loaded = () => setState((now) => (now === "offline" ? now : "ready"));
  return [state, loaded];
}

function isHttp(url: unknown): url is string {
  return typeof url === "string" && /^https?:\/\//i.test(url);
}

export function ServicePage({ service, state }: { service: ServiceId; state: WorkShellState }) {
  const area = useRef<HTMLDivElement>(null);
  const label = serviceInfo(service)?.label ?? service;
  const tabId = `svc-${service}`;
  const url = state.urls[service] ?? serviceHome(service, state);
  const [nativeLoading, setLoading] = useState(true);
  const [failure, setFailure] = useState<string | null>(null);
  const bridge = desktopBridge();
  const nativeTabs = bridge !== undefined && commandBound("browser_open");
  const shownUrl = useRef(url);
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage);
  const [attempt, setAttempt] = useState(0);
  const [frameState, frameLoaded] = useFrameState(url, attempt, !nativeTabs);
  const again = () => setAttempt((n) => n + 1);

  useEffect(() => {
    const desktop = desktopBridge();
    const element = area.current;
    if (!desktop || !element || !commandBound("browser_open")) return;
    let alive = true;
    let opened = false;
    let last = "";
    let frame = 0;
    const send = (bounds: Bounds) => {
      const key = JSON.stringify(bounds);
      if (key === last) return;
      last = key;
      const { visible, ...rect } = bounds;
      void Promise.resolve(desktop.browserSetBounds(tabId, rect, visible)).catch(() => {});
    };
    const open = async () => {
      const bounds = contentBounds(element);
      const shownBefore = openedTabs.get(tabId);
      if (shownBefore !== undefined) {
        send(bounds);
        if (shownBefore !== shownUrl.current) {
          openedTabs.set(tabId, shownUrl.current);
          await desktop.browserNavigate(tabId, shownUrl.current);
        }
      } else {
        const { visible: _visible, ...rect } = bounds;
        await desktop.browserOpen(tabId, shownUrl.current, rect, embedScript(serviceOrigin(service)), undefined);
        openedTabs.set(tabId, shownUrl.current);
        last = JSON.stringify(bounds);
        if (!bounds.visible) {
          last = "";
          send(bounds);
        }
      }
      opened = true;
      if (!alive) send(HIDDEN_BOUNDS);
    };
    open().catch((error: unknown) => {
      if (alive) setFailure(`Не удалось открыть ${label}: ${errorText(error)}`);
    });
    const tick = () => {
      if (!alive) return;
      if (opened) send(contentBounds(element));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    // Another screen asks this page to show an address.
    const onNavigate = (event: Event) => {
      const detail = (event as CustomEvent<{ service?: unknown; url?: unknown }>).detail;
      if (!detail || detail.service !== service || !isHttp(detail.url) || !opened) return;
      shownUrl.current = detail.url;
      openedTabs.set(tabId, detail.url);
      void Promise.resolve(desktop.browserNavigate(tabId, detail.url)).catch(() => {});
    };
    window.addEventListener(SERVICE_NAVIGATE, onNavigate);
    const unlisten = Promise.resolve(
      desktop.onBrowserEvent((payload: { id?: unknown; url?: unknown; loading?: unknown }) => {
        if (!payload || payload.id !== tabId) return;
        if (typeof payload.loading === "boolean") setLoading(payload.loading);
        if (isHttp(payload.url)) {
          shownUrl.current = payload.url;
          openedTabs.set(tabId, payload.url);
          workShellStore().rememberUrl(service, payload.url);
        }
      }),
    ).catch(() => null);
    return () => {
      alive = false;
      window.removeEventListener(SERVICE_NAVIGATE, onNavigate);
      cancelAnimationFrame(frame);
      if (opened) send(HIDDEN_BOUNDS);
      void unlisten.then((fn) => (typeof fn === "function" ? fn() : undefined));
    };
  }, [service, tabId, label]);

  // A plain frame has no history of its own to move in; reloading it is
  // another attempt.
  const action = (name: "back" | "forward" | "reload") => {
    if (!nativeTabs && name === "reload") again();
    else void Promise.resolve(bridge?.browserAction(tabId, name)).catch(() => {});
  };
  const loading = nativeTabs ? nativeLoading && !failure : frameState === "loading";

  return (
    <div className="service-page" data-service={service}>
      <div className="service-page__toolbar">
        <button type="button" onClick={() => action("back")}>
          Назад
        </button>
        <button type="button" onClick={() => action("forward")}>
          Вперёд
        </button>
        <button type="button" onClick={() => action("reload")}>
          Обновить
        </button>
        <button type="button" onClick={() => void Promise.resolve(bridge?.openExternal(shownUrl.current)).catch(() => {})}>
          Открыть в браузере
        </button>
        {loading ? (
          <span className="service-page__loading" role="status">
            {SERVICE_TEXTS.loading}
          </span>
        ) : null}
      </div>
      <div className="service-page__content" ref={area} data-page-state={nativeTabs ? undefined : frameState}>
        {failure ? <p className="service-page__failure" role="alert">{failure}</p> : null}
        {nativeTabs ? null : frameState === "offline" ? (
          <div className="service-page__failure" role="alert" data-no-translate="">
            <p>{textFor(language, SERVICE_TEXTS.offline, { label, host: hostOf(url) })}</p>
            <button type="button" data-service-retry="" onClick={again}>
              {textFor(language, SERVICE_TEXTS.retry)}
            </button>
          </div>
        ) : (
          <iframe key={attempt} className="service-page__frame" src={url} title={label} onLoad={frameLoaded} />
        )}
      </div>
    </div>
  );
}
