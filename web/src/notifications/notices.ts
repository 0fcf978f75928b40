// Response notices: the per-account record of in-app notices, and the one
// sender that also raises the desktop notification through the shell's
// notification plug-in.
//
// A notice is raised once per key (kind, chat, event). Nothing is raised
// when the setting is off. The desktop notification is skipped outside the
// shell, and for every kind but "error" while the window has focus (asked
// again right before sending); without permission it is only logged, and a
// failure is logged, never shown.
import { accountStorageKey, currentAccountKey } from "../frame/account";
import { t } from "../frame/i18n/language";
import { invokeCommand } from "../frame/invoke";
import { shellApi } from "../frame/shell";
import { STORAGE_KEYS } from "../frame/storage/keys";
import { readJson, writeJson } from "../frame/storage/local";
import { readSettings } from "../settings/store";

export type NoticeKind = "complete" | "error" | "permission" | "question";

export interface Notice {
  id: string; // kind:chatId:eventId
  kind: NoticeKind;
  chatId: string;
  // The kind's title ("Ответ готов", …) and where it happened (the chat's
  // title, else its project's name, else "Zendrik").
  title: string;
  place: string;
  body: string;
  addedAt: string;
}

// The title of each kind of notice in the notice list.
export const NOTICE_TITLES: Readonly<Record<NoticeKind, string>> = {
  complete: "Ответ готов",
  error: "Не удалось получить ответ",
  permission: "Нужно ваше разрешение",
  question: "Вопрос агента",
};

export interface NoticeRecord {
  items: Notice[];
  read: string[];
  dismissed: string[];
}

export const ITEMS_LIMIT = 100;
export const IDS_LIMIT = 200;
export const SOUND_FILE = "Notification.wav";
export const NO_PERMISSION_LOG = "[notifications] Enable Zendrik Desktop notifications in system settings.";
export const TEST_OUTSIDE_SHELL_TEXT = "Проверка доступна в установленном приложении.";
export const NO_PERMISSION_TEXT = "Разрешите уведомления Zendrik Desktop в настройках ОС.";

const NOTIFY = "plugin:notification|notify";
const GRANTED = "plugin:notification|is_permission_granted";
const REQUEST = "plugin:notification|request_permission";

function ids(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function normalizeNotices(value: unknown): NoticeRecord {
  const source = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const items = Array.isArray(source.items)
    ? (source.items as unknown[]).filter(
        (item): item is Notice =>
          !!item && typeof item === "object" && typeof (item as Notice).id === "string" && typeof (item as Notice).chatId === "string",
      )
    : [];
  return {
    items: items.slice(0, ITEMS_LIMIT),
    read: ids(source.read).slice(-IDS_LIMIT),
    dismissed: ids(source.dismissed).slice(-IDS_LIMIT),
  };
}

function recordKey(): string | null {
  const account = currentAccountKey();
  return account === null ? null : accountStorageKey(STORAGE_KEYS.notifications, account);
}

export function readNotices(): NoticeRecord {
  const key = recordKey();
  return normalizeNotices(key === null ? null : readJson<unknown>(key, null));
}

type Listener = (record: NoticeRecord) => void;
const listeners = new Set<Listener>();
let watching = false;

function notify(): void {
  const record = readNotices();
  for (const listener of [...listeners]) listener(record);
}

function write(record: NoticeRecord): void {
  const key = recordKey();
  if (key === null) return;
  writeJson(key, normalizeNotices(record));
  notify();
}

export function subscribeNotices(listener: Listener): () => void {
  if (!watching && typeof window !== "undefined") {
    watching = true;
    window.addEventListener("storage", (event) => {
      if (event.key === null || event.key === recordKey()) notify();
    });
  }
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function markNoticeRead(id: string): void {
  const record = readNotices();
  if (!record.read.includes(id)) write({ ...record, read: [...record.read, id] });
}

export function dismissNotice(id: string): void {
  const record = readNotices();
  if (!record.dismissed.includes(id)) write({ ...record, dismissed: [...record.dismissed, id] });
}

// Keys raised by this page: the once-per-key rule also holds without an
// account (no record to look in) and for keys the record has dropped.
const raised = new Set<string>();

// Permission: asked once when the workspace shows (requested when missing).
let permission: Promise<boolean> | null = null;

export function checkNotificationPermission(): Promise<boolean> {
  if (!shellApi()) return Promise.resolve(false);
  if (!readSettings().notifications.responseComplete) return Promise.resolve(false);
  permission ??= (async () => {
    try {
      if (await invokeCommand<boolean>(GRANTED)) return true;
      return (await invokeCommand<string>(REQUEST)) === "granted";
    } catch (error) {
      console.warn("[notifications]", error);
      return false;
    }
  })();
  return permission;
}

// Forgets the permission answer and the keys raised so far (tests; a later
// check asks again).
export function resetNoticePermission(): void {
  permission = null;
  raised.clear();
}

export interface ResponseNotice {
  kind: NoticeKind;
  chatId: string;
  eventId: string;
  // The desktop notification's title: the chat's title (80 characters),
  // else its project's name, else "Zendrik". The notice list titles the
  // notice by its kind.
  title: string;
  body: string;
}

function windowFocused(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}

// Raises one notice; answers whether a desktop notification was sent.
export async function raiseResponseNotice(notice: ResponseNotice): Promise<boolean> {
  if (!readSettings().notifications.responseComplete) return false;
  const id = `${notice.kind}:${notice.chatId}:${notice.eventId}`;
  const record = readNotices();
  if (raised.has(id) || record.items.some((item) => item.id === id)) return false;
  raised.add(id);
  const item: Notice = {
    id,
    kind: notice.kind,
    chatId: notice.chatId,
    title: NOTICE_TITLES[notice.kind],
    place: notice.title,
    body: notice.body,
    addedAt: new Date().toISOString(),
  };
  write({ ...record, items: [item, ...record.items] });

  if (!shellApi()) return false;
  const urgent = notice.kind === "error";
  if (!urgent && windowFocused()) return false;
  const granted = await checkNotificationPermission();
  if (!granted) {
    console.info(NO_PERMISSION_LOG);
    return false;
  }
  if (!urgent && windowFocused()) return false;
  try {
    await invokeCommand(NOTIFY, { options: { title: notice.title, body: notice.body, sound: SOUND_FILE } });
    return true;
  } catch (error) {
    console.warn("[notifications]", error);
    return false;
  }
}

// "Тестовое уведомление": asks for permission when needed, then sends, in
// the interface's language.
export async function sendTestNotice(): Promise<void> {
  if (!shellApi()) throw new Error(TEST_OUTSIDE_SHELL_TEXT);
  let granted = Boolean(await invokeCommand<boolean>(GRANTED));
  if (!granted) granted = (await invokeCommand<string>(REQUEST)) === "granted";
  if (!granted) throw new Error(NO_PERMISSION_TEXT);
  await invokeCommand(NOTIFY, { options: { title: "Zendrik", body: t("Тестовое уведомление со звуком."), sound: SOUND_FILE } });
}

// Screens in other chunks (and the page tests) raise notices through one
// window event whose detail is the notice; the result is not reported back.
export const RESPONSE_NOTICE_EVENT = "zendrik:response-notice";

let listening = false;

export function listenForResponseNotices(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  window.addEventListener(RESPONSE_NOTICE_EVENT, (event) => {
    const detail = (event as CustomEvent<unknown>).detail as Partial<ResponseNotice> | null;
    if (!detail || typeof detail !== "object") return;
    const { kind, chatId, eventId, title, body } = detail;
    if (!["complete", "error", "permission", "question"].includes(String(kind))) return;
    if (![chatId, eventId, title, body].every((v) => typeof v === "string")) return;
    void raiseResponseNotice({ kind: kind as NoticeKind, chatId: chatId!, eventId: eventId!, title: title!, body: body! });
  });
}
