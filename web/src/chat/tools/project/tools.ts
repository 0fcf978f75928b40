// How the project and file-system tools are offered to a model: names,
// help texts, parameter schemas and explicit behaviour hints.
import type { ServerTools, ToolSource } from "../registry";

export const PROJECT_SERVER = "zendrik-project";
export const FILESYSTEM_SERVER = "zendrik-filesystem";

const READ_ONLY = { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false } as const;
const CHANGES_FILES = { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false } as const;
const MAKES_FOLDER = { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false } as const;

const text = (description: string, extra: Record<string, unknown> = {}) => ({ type: "string", description, ...extra });

const PATH = text("Путь относительно папки проекта (или абсолютный путь внутри неё).");

export const PROJECT_TOOLS: readonly ToolSource[] = [
  {
    name: "project_list_files",
    description: "Показывает содержимое папки проекта: подпапки со слэшем на конце, файлы с размером. Пустой path — корень проекта.",
    inputSchema: { type: "object", properties: { path: text("Подпапка проекта; пусто — корень.") } },
    annotations: READ_ONLY,
  },
  {
    name: "project_read_file",
    description:
      "Читает текстовый файл проекта. Без start_line и line_count возвращает начало файла (до 60 000 символов) и его sha256 — его нужно передать в expected_sha256 при полной замене файла. С start_line/line_count возвращает пронумерованные строки (до 2000 за вызов) и next_line для продолжения.",
    inputSchema: {
      type: "object",
      properties: {
        path: PATH,
        start_line: { type: "integer", minimum: 1, description: "Первая строка диапазона (с 1)." },
        line_count: { type: "integer", minimum: 1, maximum: 2000, description: "Сколько строк прочитать (1..2000)." },
      },
      required: ["path"],
    },
    annotations: READ_ONLY,
  },
  {
    name: "project_search",
    description: "Ищет текст в файлах проекта без учёта регистра (node_modules, .git и dist пропускаются). Отвечает строками «путь:строка  текст».",
    inputSchema: {
      type: "object",
      properties: { query: text("Что искать."), path: text("Подпапка, в которой искать; пусто — весь проект.") },
      required: ["query"],
    },
    annotations: READ_ONLY,
  },
  {
    name: "project_write_file",
    description:
      "Записывает текстовый файл проекта. Пиши по 6–8 КБ за вызов и никогда больше 32 КБ: большой файл записывай частями — первый вызов mode=\"overwrite\", следующие mode=\"append\". Для полной замены существующего файла передай expected_sha256 из предыдущего project_read_file, для нового файла — expected_sha256=\"absent\". Для точечных правок используй project_edit_file.",
    inputSchema: {
      type: "object",
      properties: {
        path: PATH,
        content: text("Содержимое (не больше 32 000 символов).", { maxLength: 32000 }),
        mode: { type: "string", enum: ["overwrite", "append"], description: "overwrite (по умолчанию) или append." },
        overwrite_smaller: { type: "boolean", description: "Разрешить заменить большой файл намного более коротким текстом." },
        expected_sha256: text("sha256 из project_read_file (64 шестнадцатеричные цифры) или \"absent\" для нового файла.", {
          pattern: "^([0-9a-f]{64}|absent)$",
        }),
      },
      required: ["path", "content"],
    },
    annotations: CHANGES_FILES,
  },
  {
    name: "project_edit_file",
    description:
      "Заменяет фрагмент текстового файла проекта. old_text должен совпадать с файлом точно и встречаться один раз (или задай replace_all, чтобы заменить все вхождения).",
    inputSchema: {
      type: "object",
      properties: {
        path: PATH,
        old_text: text("Точный заменяемый текст."),
        new_text: text("Новый текст (не больше 32 000 символов).", { maxLength: 32000 }),
        replace_all: { type: "boolean", description: "Заменить все вхождения." },
      },
      required: ["path", "old_text", "new_text"],
    },
    annotations: CHANGES_FILES,
  },
  {
    name: "project_make_dir",
    description: "Создаёт папку внутри проекта вместе с недостающими родительскими папками. Существующие файлы не затрагиваются.",
    inputSchema: { type: "object", properties: { path: PATH }, required: ["path"] },
    annotations: MAKES_FOLDER,
  },
  {
    name: "project_run_command",
    description:
      "Запускает команду оболочки из корня проекта в системной изоляции: запись только в папку проекта и во временную папку $TMPDIR (/tmp недоступна для записи), без сети, с чистым окружением. Каждый запуск отдельно подтверждает пользователь; где изоляции нет, команда не запустится. Не запускай dev-серверы и watch-процессы: они будут остановлены по таймауту.",
    inputSchema: {
      type: "object",
      properties: {
        command: text("Команда оболочки."),
        timeout_seconds: { type: "integer", minimum: 1, maximum: 900, description: "Таймаут в секундах (по умолчанию 120, не больше 900)." },
      },
      required: ["command"],
    },
    annotations: { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false },
  },
];

export const FILESYSTEM_TOOLS: readonly ToolSource[] = [
  {
    name: "filesystem_make_dir",
    description:
      "Создаёт папку по явному абсолютному пути где угодно, например папку нового проекта. Повторный вызов для существующей папки ничего не меняет. Рабочая папка задачи при этом не меняется.",
    inputSchema: {
      type: "object",
      properties: { path: text("Абсолютный путь новой папки, без ~ и ..", { minLength: 1, maxLength: 4096 }) },
      required: ["path"],
    },
    annotations: MAKES_FOLDER,
  },
];

export const PROJECT_SERVERS: readonly ServerTools[] = [
  { serverId: PROJECT_SERVER, builtIn: true, tools: PROJECT_TOOLS },
  { serverId: FILESYSTEM_SERVER, builtIn: true, tools: FILESYSTEM_TOOLS },
];
