// The services of the work shell in the order of the service switcher, the
// chat service's views and the top-bar titles.
export type ServiceId = "kavorent" | "worker" | "notes" | "draw" | "messenger" | "design" | "inbox" | "plugins" | "models" | "id";

export interface ServiceInfo {
  id: ServiceId;
  label: string;
  // The view the service fills; web pages have none and show "service".
  view: string | null;
  // Announced as coming: cannot be selected.
  soon?: boolean;
  // A web page of the maker's site: its path there.
  webPath?: string;
}

export const SERVICES: readonly ServiceInfo[] = [
  { id: "kavorent", label: "Kavorent", view: "chat" },
  { id: "worker", label: "Worker", view: null, soon: true, webPath: "/worker" },
  { id: "notes", label: "Notes", view: "notion" },
  { id: "draw", label: "Draw", view: "draw" },
  { id: "messenger", label: "Messenger", view: null, webPath: "/messenger/#/home" },
  { id: "design", label: "Design", view: "design" },
  { id: "inbox", label: "Входящие", view: "inbox" },
  { id: "plugins", label: "Маркетплейс", view: "plugins" },
  { id: "models", label: "Модели", view: "models" },
  { id: "id", label: "ID", view: null, webPath: "/account" },
];

export const CHAT_VIEWS: readonly string[] = ["chat", "kiv", "agents", "newtab", "web"];

const VIEW_TITLES: Record<string, string> = {
  chat: "Новый чат",
  kiv: "KIV",
  agents: "Агенты",
  newtab: "Новая вкладка",
  web: "Страница",
  notion: "Notes",
  draw: "Draw",
  design: "Design",
  inbox: "Входящие",
  plugins: "Маркетплейс",
  models: "Модели",
  settings: "Настройки",
};

export function serviceInfo(id: unknown): ServiceInfo | undefined {
  return SERVICES.find((s) => s.id === id);
}

export function isWebService(id: unknown): boolean {
  return serviceInfo(id)?.view === null;
}

// The service that owns a view, if any.
export function serviceOfView(view: string): ServiceInfo | undefined {
  return SERVICES.find((s) => s.view === view);
}

export function isChatView(view: string): boolean {
  return CHAT_VIEWS.includes(view);
}

// The top-bar title of a view; the chat and notes views may show a title of
// their own (the active chat's, the open note's) instead.
export function viewTitle(view: string, service: ServiceId, ownTitle?: string | null): string {
  if (view === "chat") return ownTitle || VIEW_TITLES.chat;
  if (view === "notion" && ownTitle) return ownTitle;
  if (view === "service") return serviceInfo(service)?.label ?? "Zendrik Desktop";
  return VIEW_TITLES[view] ?? "Zendrik Desktop";
}
