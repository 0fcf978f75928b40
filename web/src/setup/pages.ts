// The setup's pages, their titles and leads, and the choices they offer.
export const SETUP_PAGES = ["theme", "profile", "work", "uses", "model", "shortcut", "memory", "source", "done"] as const;
export type SetupPage = (typeof SETUP_PAGES)[number];

export const PAGE_TEXTS: Record<SetupPage, { title: string; lead: string }> = {
  theme: { title: "Выберите оформление", lead: "Его можно сменить в любой момент в настройках." },
  profile: { title: "Как к вам обращаться?", lead: "Так Zendrik будет называть вас в чатах." },
  work: { title: "Чем вы занимаетесь?", lead: "Выберите ближе всего к вашей работе — Zendrik учтёт это в ответах." },
  uses: { title: "Для чего вам Zendrik?", lead: "Подберём модели под ваши задачи. Можно выбрать несколько." },
  model: { title: "Первая модель", lead: "" },
  shortcut: { title: "Zendrik всегда под рукой", lead: "Задайте вопрос из любого приложения, не переключая окна." },
  memory: { title: "Память", lead: "Что Zendrik запоминает о вас. Всё хранится на этом устройстве." },
  source: { title: "Откуда вы узнали об Zendrik?", lead: "Так мы поймём, где о нас рассказывать." },
  done: { title: "Всё готово", lead: "Начните с вопроса. Модели, Notes и Draw — в боковой панели." },
};

export const THEMES = [
  ["system", "Как в системе"],
  ["light", "Светлая"],
  ["dark", "Тёмная"],
] as const;

export const WORK_CHOICES = [
  "Разработка программного обеспечения",
  "Дизайн",
  "Управление продуктом",
  "Маркетинг",
  "Аналитика данных",
  "Наука и исследования",
  "Образование",
  "Учёба",
  "Финансы",
  "Юриспруденция",
  "Медицина",
  "Писательство и редактура",
  "Предпринимательство",
  "Другое",
] as const;

export const USES = [
  ["code", "Программирование"],
  ["texts", "Тексты и переписка"],
  ["documents", "Документы и файлы"],
  ["research", "Анализ и исследования"],
  ["images", "Картинки и скриншоты"],
  ["study", "Учёба"],
] as const;

export const SOURCES = [
  ["search", "Поиск"],
  ["telegram", "Telegram"],
  ["youtube", "YouTube"],
  ["vk", "ВКонтакте"],
  ["habr", "Хабр или статья"],
  ["friends", "Друзья или коллеги"],
  ["work", "На работе или учёбе"],
  ["ads", "Реклама"],
  ["other", "Другое"],
] as const;

// Enter moves on unless it belongs to the element that has it: a button,
// a text area, a link or editable text; never while composing or with
// Ctrl or Cmd.
export function enterAdvances(event: Pick<KeyboardEvent, "key" | "isComposing" | "ctrlKey" | "metaKey" | "target">): boolean {
  if (event.key !== "Enter" || event.isComposing || event.ctrlKey || event.metaKey) return false;
  const target = event.target as HTMLElement | null;
  if (!target || typeof target.closest !== "function") return true;
  return target.closest("button, textarea, a, [contenteditable]:not([contenteditable='false'])") === null;
}

// The name the profile page proposes: the preferred name, else the first
// word of the user's name.
export function proposedName(user: { preferredName?: unknown; name?: unknown } | null): string {
  if (!user) return "";
  if (typeof user.preferredName === "string" && user.preferredName.trim() !== "") return user.preferredName.trim();
  return typeof user.name === "string" ? (user.name.trim().split(/\s+/)[0] ?? "") : "";
}
