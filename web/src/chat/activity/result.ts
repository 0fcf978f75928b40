// The result text of a row: what a tool's output says, in readable lines.
// Plain text stays as it is; JSON becomes labelled lines, with technical
// and sensitive keys left out and the whole cut at 4,000 characters.

export const RESULT_TEXTS = {
  image: "[изображение]",
  unreadable: "Результат получен. Подробные данные сохранены в журнале задачи.",
  empty: "Действие выполнено.",
  toolsNeedName: "Нужно уточнить название инструмента.",
  toolsTooLarge: "Описание инструмента не поместилось в контекст.",
  toolsChecked: "Инструменты проверены.",
} as const;

const MAX_DEPTH = 4;
const MAX_ITEMS = 20;
const MAX_CHARS = 4_000;

// Keys compared without case, blanks, underscores or hyphens.
const HIDDEN = new Set(
  [
    "instruction", "instructions", "inputSchema", "schema", "parameters", "properties", "identity", "connectionBinding",
    "annotations", "structuredContent", "nextOffset", "nextCursor", "version", "isError", "api key", "accessToken",
    "refreshToken", "credential", "token", "password", "secret", "authorization",
  ].map((key) => squash(key)),
);

const LABELS: Record<string, string> = {
  name: "Название", title: "Название", email: "Email", address: "Адрес", subject: "Тема", body: "Текст", text: "Текст",
  message: "Сообщение", status: "Состояние", url: "Адрес", path: "Файл", count: "Количество", total: "Всего", id: "ID",
  provider: "Подключение", snippet: "Фрагмент", date: "Дата",
};

function squash(key: string): string {
  return key.toLowerCase().replace(/[\s_-]/g, "");
}

export function isHiddenKey(key: string): boolean {
  return HIDDEN.has(squash(key));
}

// The label of a key: a known one, else the key with underscores and hyphens
// as blanks and camel case split, its first letter capitalised.
export function keyLabel(key: string): string {
  const known = LABELS[key];
  if (known) return known;
  const words = key.replace(/[_-]+/g, " ").replace(/([a-zа-яё0-9])([A-ZА-ЯЁ])/g, "$1 $2").trim().toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

const DATA_URL = /data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/=]+/gi;
const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === "object" && !Array.isArray(value);
const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((x): x is string => typeof x === "string") : []);

// MCP content parts ({type:"text", text}) read as their texts.
function contentParts(value: unknown): string | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  if (!value.every((part) => isObject(part) && typeof part.type === "string")) return null;
  return value
    .map((part) => {
      const p = part as Record<string, unknown>;
      if (p.type === "text" && typeof p.text === "string") return p.text;
      if (p.type === "image") return RESULT_TEXTS.image;
      return "";
    })
    .filter((text) => text !== "")
    .join("\n");
}

function scalar(value: unknown): string {
  if (value === null || value === undefined) return "—";
  if (typeof value === "boolean") return value ? "да" : "нет";
  return String(value).replace(DATA_URL, RESULT_TEXTS.image);
}

function lines(value: unknown, depth: number, indent: string, out: string[]): void {
  const parts = contentParts(value);
  if (parts !== null) {
    for (const line of parts.split("\n")) out.push(indent + line);
    return;
  }
  if (Array.isArray(value)) {
    for (const entry of value.slice(0, MAX_ITEMS)) {
      if (isObject(entry) || Array.isArray(entry)) {
        if (depth >= MAX_DEPTH) continue;
        lines(entry, depth + 1, indent, out);
      } else out.push(`${indent}${scalar(entry)}`);
    }
    if (value.length > MAX_ITEMS) out.push(`${indent}…`);
    return;
  }
  if (!isObject(value)) {
    out.push(indent + scalar(value));
    return;
  }
  const keys = Object.keys(value).filter((key) => !isHiddenKey(key));
  for (const key of keys.slice(0, MAX_ITEMS)) {
    const entry = value[key];
    const label = keyLabel(key);
    const nested = contentParts(entry) === null && (isObject(entry) || Array.isArray(entry));
    if (!nested) {
      const parts = contentParts(entry);
      out.push(`${indent}${label}: ${parts ?? scalar(entry)}`);
    } else if (depth < MAX_DEPTH) {
      out.push(`${indent}${label}:`);
      lines(entry, depth + 1, `${indent}  `, out);
    }
  }
  if (keys.length > MAX_ITEMS) out.push(`${indent}…`);
}

function toolsLoadText(value: Record<string, unknown>): string {
  const loaded = strings(value.loaded ?? value.tools ?? value.available);
  const found = strings(value.found ?? value.matches);
  const missing = strings(value.notFound ?? value.missing);
  if (loaded.length > 0) return `Доступны инструменты: ${loaded.join(", ")}.`;
  const out: string[] = [];
  if (found.length > 0) out.push(`Найдены инструменты: ${found.join(", ")}.`);
  if (missing.length > 0) out.push(`Не найдены: ${missing.join(", ")}.`);
  if (out.length > 0) return out.join("\n");
  if (value.ambiguous === true || value.needsName === true) return RESULT_TEXTS.toolsNeedName;
  if (value.tooLarge === true || value.truncated === true) return RESULT_TEXTS.toolsTooLarge;
  if (typeof value.connections === "number") return `Доступно подключений: ${value.connections}.`;
  return RESULT_TEXTS.toolsChecked;
}

function cap(text: string): string {
  return text.length > MAX_CHARS ? `${text.slice(0, MAX_CHARS - 1)}…` : text;
}

// The result text of a tool's output; `toolName` picks the tools_load
// wording.
export function resultText(output: string | undefined, toolName = ""): string {
  const raw = (output ?? "").trim();
  if (raw === "") return RESULT_TEXTS.empty;
  const looksJson = /^[[{]/.test(raw);
  if (!looksJson) return cap(raw.replace(DATA_URL, RESULT_TEXTS.image));
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return RESULT_TEXTS.unreadable;
  }
  if (isObject(value) && value.kind === "timer_elapsed" && typeof value.seconds === "number") return `Прошло ${value.seconds} с.`;
  if (toolName.toLowerCase() === "tools_load" && isObject(value)) return toolsLoadText(value);
  const out: string[] = [];
  lines(value, 1, "", out);
  const text = out.join("\n");
  return text === "" ? RESULT_TEXTS.empty : cap(text);
}
