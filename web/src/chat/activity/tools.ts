// The kind of a tool row and its three verb forms: the live row, the
// finished row and the infinitive of the failure label. The first rule whose
// pattern matches the lower-case tool name wins.

export type ToolKind =
  | "tools" | "command" | "command-status" | "read" | "list" | "search" | "explore" | "write" | "edit" | "folder"
  | "web-search" | "web-research" | "web-fetch" | "browser" | "plan" | "tool" | "kiv" | "note" | "draw" | "memory"
  | "source" | "plugin";

export interface ToolVerbs {
  live: string;
  done: string;
  infinitive: string;
}

export interface ToolRule {
  kind: ToolKind;
  verbs?: ToolVerbs;
}

const v = (live: string, done: string, infinitive: string): ToolVerbs => ({ live, done, infinitive });

type Matcher = (name: string) => boolean;
const names = (...list: string[]): Matcher => (name) => list.includes(name);

const RULES: ReadonlyArray<readonly [Matcher, ToolKind, ToolVerbs?]> = [
  [names("tools_load"), "tools"],
  [names("project_run_command"), "command"],
  [names("project_job_status"), "command-status", v("Проверяет команду", "Проверил команду", "проверить команду")],
  [names("project_job_output"), "command-status", v("Читает вывод команды", "Прочитал вывод команды", "прочитать вывод команды")],
  [names("project_read_file"), "read", v("Читает", "Прочитал", "прочитать")],
  [names("project_list_files"), "list", v("Просматривает папку", "Просмотрел папку", "просмотреть папку")],
  [names("project_search"), "search"],
  [names("project_explore"), "explore", v("Исследует проект", "Исследовал проект", "исследовать проект")],
  [names("project_write_file"), "write", v("Записывает", "Записал", "записать")],
  [names("project_edit_file"), "edit", v("Изменяет", "Изменил", "изменить")],
  [
    (name) => ["create_dir", "make_dir", "mkdir"].some((part) => name.includes(part)),
    "folder",
    v("Создаёт папку", "Создал папку", "создать папку"),
  ],
  [names("web_search"), "web-search"],
  [names("web_research"), "web-research"],
  [names("web_fetch"), "web-fetch", v("Открывает", "Открыл", "открыть")],
  [names("show_page"), "browser", v("Открывает страницу", "Открыл страницу", "открыть страницу")],
  [names("page_click"), "browser", v("Нажимает", "Нажал", "нажать")],
  [names("page_type"), "browser", v("Вводит", "Ввёл", "ввести")],
  [names("page_select_option"), "browser", v("Выбирает", "Выбрал", "выбрать")],
  [names("page_links"), "browser", v("Собирает ссылки", "Собрал ссылки", "собрать ссылки")],
  [
    names("page_elements", "page_text", "read_page", "read_shown_page", "browser_read"),
    "browser",
    v("Смотрит страницу", "Посмотрел страницу", "посмотреть страницу"),
  ],
  [names("zendrik_update_plan"), "plan"],
  [names("zendrik_wait"), "tool", v("Ждёт таймер", "Дождался таймера", "дождаться таймера")],
  [names("kiv_plan_read"), "kiv", v("Читает план в KIV", "Прочитал план в KIV", "прочитать план в KIV")],
  [names("kiv_plan_propose"), "kiv", v("Публикует план в KIV", "Опубликовал план в KIV", "опубликовать план в KIV")],
  [names("kiv_plan_patch"), "kiv", v("Правит план в KIV", "Поправил план в KIV", "поправить план в KIV")],
  [names("kiv_open"), "kiv", v("Открывает план в KIV", "Открыл план в KIV", "открыть план в KIV")],
  [names("kiv_propose"), "kiv", v("Предлагает договорённость в KIV", "Предложил договорённость в KIV", "предложить договорённость в KIV")],
  [(name) => name.startsWith("kiv_"), "kiv", v("Смотрит KIV", "Посмотрел KIV", "посмотреть KIV")],
  [names("notes_create"), "note", v("Создаёт заметку", "Создал заметку", "создать заметку")],
  [names("notes_update"), "note", v("Обновляет заметку", "Обновил заметку", "обновить заметку")],
  [names("notes_read", "notes_open"), "note", v("Читает заметку", "Прочитал заметку", "прочитать заметку")],
  [names("notes_list"), "note", v("Ищет заметки", "Посмотрел заметки", "посмотреть заметки")],
  [names("draw_create_diagram"), "draw", v("Создаёт доску", "Создал доску", "создать доску")],
  [names("draw_add_diagram"), "draw", v("Дополняет доску", "Дополнил доску", "дополнить доску")],
  [names("draw_read", "draw_open"), "draw", v("Читает доску", "Прочитал доску", "прочитать доску")],
  [names("draw_list"), "draw", v("Смотрит доски", "Посмотрел доски", "посмотреть доски")],
  [names("memory_save"), "memory", v("Запоминает", "Запомнил", "запомнить")],
  [names("memory_search", "chats_search"), "memory", v("Ищет в памяти", "Поискал в памяти", "поискать в памяти")],
  [names("memory_read"), "memory", v("Читает из памяти", "Прочитал из памяти", "прочитать из памяти")],
  [names("source_list"), "source", v("Смотрит источники", "Посмотрел источники", "посмотреть источники")],
  [names("source_read", "document_read"), "source", v("Читает документ", "Прочитал документ", "прочитать документ")],
  [names("source_search", "document_search"), "source", v("Ищет в документах", "Поискал в документах", "поискать в документах")],
  [names("document_create"), "source", v("Создаёт документ", "Создал документ", "создать документ")],
  [names("plugin_install"), "plugin", v("Подключает плагин", "Подключил плагин", "подключить плагин")],
  [names("plugins_list"), "plugin", v("Смотрит каталог плагинов", "Посмотрел каталог плагинов", "посмотреть каталог плагинов")],
];

// The rule of a tool, or null for a tool no rule names (another server's).
export function toolRule(toolName: string): ToolRule | null {
  const name = toolName.toLowerCase();
  for (const [matches, kind, verbs] of RULES) if (matches(name)) return verbs ? { kind, verbs } : { kind };
  return null;
}

// Rows that show their path argument as a monospaced detail.
export const PATH_KINDS: ReadonlySet<ToolKind> = new Set(["read", "list", "folder", "note", "source", "draw"]);

// Group header buckets.
export type Bucket = "command" | "read" | "change" | "search" | "other";
export function bucketOf(kind: ToolKind | "reasoning" | "phase"): Bucket {
  if (kind === "command") return "command";
  if (kind === "read" || kind === "list" || kind === "source") return "read";
  if (kind === "write" || kind === "edit" || kind === "folder") return "change";
  if (kind === "search" || kind === "web-search" || kind === "explore") return "search";
  return "other";
}
