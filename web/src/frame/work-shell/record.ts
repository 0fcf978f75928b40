// The stored work shell record and its normalisation at load.
import { SITE_ORIGIN } from "../site";
import { isChatView, isWebService, serviceInfo, serviceOfView, type ServiceId } from "./services";

export interface WorkShellState {
  view: string;
  service: ServiceId;
  mode: "cowork" | "work";
  workerBase: string | null;
  urls: Record<string, string>;
  innerCollapsed: boolean;
}

const isKnown = (id: unknown): id is ServiceId => serviceInfo(id) !== undefined;

export function modeOf(service: ServiceId): "cowork" | "work" {
  return service === "kavorent" ? "cowork" : "work";
}

// Normalises a stored record (anything unreadable counts as empty).
export function normalizeWorkShell(stored: unknown): WorkShellState {
  const raw = (stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {}) as Record<string, unknown>;
  const storedView = typeof raw.view === "string" && raw.view !== "" ? raw.view : null;
  // 1. The start service.
  const start: ServiceId = raw.mode === "work" && isKnown(raw.service) ? raw.service : "kavorent";
  // 2. Service and view.
  let service: ServiceId = isKnown(raw.service) && storedView !== null ? raw.service : start;
  let view = storedView ?? serviceInfo(service)?.view ?? "service";
  // 3. Web pages are never restored at start.
  if (service === "id" || service === "messenger") {
    service = "kavorent";
    view = "chat";
  }
  // 4. The view decides the service.
  const owner = serviceOfView(view);
  if (owner) service = owner.id;
  else if (isChatView(view)) service = "kavorent";
  else if (!(view === "settings" || (view === "service" && isWebService(service)))) {
    service = "kavorent";
    view = "chat";
  }
  // 5. Coming services cannot be shown.
  if (serviceInfo(service)?.soon) {
    service = "kavorent";
    view = "chat";
  }
  // 6. The rest.
  const urls: Record<string, string> = {};
  if (raw.urls && typeof raw.urls === "object" && !Array.isArray(raw.urls)) {
    for (const [key, value] of Object.entries(raw.urls as Record<string, unknown>)) {
      if (typeof value === "string") urls[key] = value;
    }
  }
  return {
    view,
    service,
    mode: modeOf(service),
    workerBase: typeof raw.workerBase === "string" ? raw.workerBase : null,
    urls,
    innerCollapsed: raw.innerCollapsed === true,
  };
}

const RESERVED_SEGMENTS = new Set([
  "", "worker", "notes", "draw", "design", "messenger", "account", "kavorent", "login", "signin",
  "auth", "select-space", "product", "pricing", "docs", "support", "id", "contracts", "p",
]);

// The worker's first path on the maker's site, or null when the URL is not
// one (another site, a reserved first segment).
export function workerBaseOf(url: string, siteOrigin: string = SITE_ORIGIN): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.origin !== new URL(siteOrigin).origin) return null;
  const segment = parsed.pathname.split("/")[1] ?? "";
  if (RESERVED_SEGMENTS.has(segment)) return null;
  return "/" + segment;
}
