// The release notes compiled into the interface, newest first, and the
// rules the what's-new dialog and the notification centre's update entries
// follow. Pure data and functions: the screens around them hold no rules.
import type { Language } from "../i18n/translate";

export type CoverName = "code-current" | "field-notes" | "engineering-paper" | "design-space" | "system-map" | "soft-spectrum";

// The background pictures a release dialog can carry, in index order, each
// with the tone of its picture (the text over it follows the tone).
export const COVERS: readonly { name: CoverName; tone: "light" | "dark" }[] = [
  { name: "code-current", tone: "light" },
  { name: "field-notes", tone: "dark" },
  { name: "engineering-paper", tone: "light" },
  { name: "design-space", tone: "light" },
  { name: "system-map", tone: "dark" },
  { name: "soft-spectrum", tone: "light" },
];

export type Highlight = readonly [title: string, text: string];

export interface ReleaseVideo {
  src: string;
  poster: string;
}

export interface Release {
  version: string;
  date: string; // YYYY-MM-DD
  cover?: CoverName;
  highlights?: Partial<Record<Language, readonly Highlight[]>>;
  ru: readonly string[];
  en: readonly string[];
  videos?: Partial<Record<Language, ReleaseVideo>>;
}

const videoOf = (version: string, language: Language): ReleaseVideo => {
  const base = `/release-videos/${version}/zendrik-desktop-promo-${language}`;
  return { src: `${base}.webm`, poster: `${base}.jpg` };
};

export const RELEASES: readonly Release[] = [
  {
    version: "0.0.16",
    date: "2026-10-21",
    cover: "code-current",
    highlights: {
      ru: [
        ["Аккаунты не пересекаются", "Чаты, память, модели и настройки каждого аккаунта хранятся отдельно и не видны другим."],
        ["Вход и регистрация", "Войти можно по почте или через Zendrik ID, а новый аккаунт создаётся прямо в приложении."],
        ["Навыки и плагины", "Подключайте навыки и плагины к агенту и включайте их для нужных проектов."],
      ],
      en: [
        ["Accounts stay apart", "Each account keeps its chats, memory, models and settings to itself, out of sight of the others."],
        ["Sign-in and registration", "Sign in by e-mail or with Zendrik ID, and create a new account right in the app."],
        ["Skills and plugins", "Connect skills and plugins to the agent and switch them on for the projects that need them."],
      ],
    },
    ru: [
      "Данные аккаунтов разделены: чаты, память и настройки принадлежат своему аккаунту.",
      "Новый экран входа с почтой и Zendrik ID.",
      "Регистрация нового аккаунта без браузера.",
      "Раздел навыков и плагинов агента.",
      "Быстрее открывается длинная история чата.",
      "Исправлены ошибки отображения уведомлений.",
    ],
    en: [
      "Account data is kept apart: chats, memory and settings belong to their own account.",
      "A new sign-in screen with e-mail and Zendrik ID.",
      "Registering a new account without a browser.",
      "A section for the agent's skills and plugins.",
      "A long chat history opens faster.",
      "Fixed display errors in notifications.",
    ],
  },
  {
    version: "0.0.15",
    date: "2026-10-20",
    cover: "field-notes",
    highlights: {
      ru: [
        ["Почта", "Письма и черновики рядом с чатами: агент поможет ответить и разобрать входящие."],
        ["Память", "Zendrik запоминает важное из разговоров и подсказывает это в новых чатах."],
        ["Агент не теряет прогресс", "Длинная задача продолжается с того места, где остановилась, даже после перезапуска."],
        ["Удобное чтение", "Спокойная типографика и ширина строки для длинных ответов."],
        ["Исследования и проекты", "Исследования собирают источники, а проекты держат файлы и чаты вместе."],
      ],
      en: [
        ["Mail", "Letters and drafts next to your chats: the agent helps you reply and sort the inbox."],
        ["Memory", "Zendrik remembers what matters from your conversations and brings it up in new chats."],
        ["The agent keeps its progress", "A long task goes on from where it stopped, even after a restart."],
        ["Reading comfort", "Calm typography and line width for long answers."],
        ["Research and projects", "Research gathers sources, and projects keep files and chats together."],
      ],
    },
    ru: [
      "Почта в приложении.",
      "Память о разговорах между чатами.",
      "Агент сохраняет ход длинной задачи.",
      "Новая типографика ответов.",
      "Исследования и проекты.",
    ],
    en: [
      "Mail in the app.",
      "Memory of conversations across chats.",
      "The agent saves the progress of a long task.",
      "New typography for answers.",
      "Research and projects.",
    ],
    videos: { ru: videoOf("0.0.15", "ru"), en: videoOf("0.0.15", "en") },
  },
];

// "  v0.0.16-beta " → "0.0.16": trimmed, a leading "v" dropped, cut at the
// first "-" or "+".
export function normalizeVersion(raw: string): string {
  const trimmed = raw.trim().replace(/^v/, "");
  const cut = trimmed.search(/[-+]/);
  return cut < 0 ? trimmed : trimmed.slice(0, cut);
}

export function releaseFor(version: string, releases: readonly Release[] = RELEASES): Release | null {
  const normalized = normalizeVersion(version);
  return releases.find((release) => release.version === normalized) ?? null;
}

// The seen mark a version leaves: "{version}@{date}" of its release, else
// the bare version.
export function seenMarkFor(version: string, releases: readonly Release[] = RELEASES): string {
  const release = releaseFor(version, releases);
  return release ? `${release.version}@${release.date}` : normalizeVersion(version);
}

// Whether the dialog is due: the running version has a release whose mark
// differs from the stored one.
export function dialogDue(version: string, storedMark: string | null, releases: readonly Release[] = RELEASES): boolean {
  return releaseFor(version, releases) !== null && seenMarkFor(version, releases) !== storedMark;
}

export function coverOf(release: Release): (typeof COVERS)[number] {
  const named = release.cover && COVERS.find((cover) => cover.name === release.cover);
  if (named) return named;
  const last = Number(release.version.split(".").at(-1)) || 0;
  return COVERS[last % COVERS.length];
}

// What the dialog lists: the highlights of the language, else up to five
// change lines (each as a title without text).
export function dialogPoints(release: Release, language: Language): Highlight[] {
  const highlights = release.highlights?.[language];
  if (highlights && highlights.length > 0) return [...highlights];
  return release[language].slice(0, 5).map((line) => [line, ""] as const);
}

export interface UpdateEntry {
  id: string;
  version: string;
  title: string;
  body: string;
  time: string;
  video: ReleaseVideo | null;
}

export const UPDATE_ENTRIES_LIMIT = 12;

// The notification centre's update entries: one per release from the
// running version's onward (older ones), at most twelve; none when the
// running version has no release.
export function updateEntries(version: string, language: Language, releases: readonly Release[] = RELEASES): UpdateEntry[] {
  const normalized = normalizeVersion(version);
  const from = releases.findIndex((release) => release.version === normalized);
  if (from < 0) return [];
  return releases.slice(from, from + UPDATE_ENTRIES_LIMIT).map((release) => {
    const highlights = release.highlights?.[language] ?? [];
    const body =
      highlights.length > 0
        ? highlights.map(([title, text]) => title || text).join(". ")
        : (release[language][0] ?? "");
    return {
      id: `release:${release.version}`,
      version: release.version,
      title: `Zendrik Desktop ${release.version}`,
      body,
      time: `${release.date}T12:00:00`,
      video: release.videos?.[language] ?? null,
    };
  });
}

// "{day} {month} {year}" in the language's calendar words.
export function formatReleaseDate(date: string, language: Language): string {
  const [year, month, day] = date.split("-").map(Number);
  return new Intl.DateTimeFormat(language === "en" ? "en-US" : "ru-RU", {
    day: "numeric",
    month: "long",
    year: "numeric",
  }).format(new Date(year, month - 1, day));
}

// A player time as "mm:ss" (minutes keep counting past an hour).
export function formatPlayerTime(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}
