// The hint after a failed tool result: which kind of failure it was, told to
// the model in one line so that it corrects the call instead of repeating it.
import type { ToolReceipt } from "./types";

export type ErrorClass = "command" | "timeout" | "permission" | "capability" | "input" | "missing";

export const ERROR_HINTS: Record<ErrorClass, string> = {
  input: "Тип ошибки: неверные аргументы. Исправь их по сообщению выше; тот же вызов без изменений не повторяй.",
  capability: "Тип ошибки: нет такой возможности. Не ищи замену по кругу: скажи пользователю, чего не хватает, или предложи другой путь.",
  permission: "Тип ошибки: нет доступа. Не обходи ограничение и не повторяй вызов; скажи пользователю, что нужно разрешить.",
  timeout: "Тип ошибки: таймаут. Повтори не больше одного раза с меньшим объёмом или ожиданием, затем выбери другой путь.",
  missing: "Тип ошибки: не найдено. Один раз проверь путь или идентификатор (список, поиск), затем исправь вызов; не угадывай.",
  command: "Команда завершилась с ошибкой: причина в выводе выше. Исправь её, прежде чем запускать снова; ту же команду без изменений не повторяй.",
};

// Checked in this order; the first class whose words appear wins.
const CLASSES: ReadonlyArray<readonly [ErrorClass, RegExp]> = [
  ["timeout", /timeout|timed out|таймаут|по таймауту|не ответил|не отвечает/i],
  ["permission", /not permitted|permission denied|eacces|eperm|not_authorized|forbidden|access denied|не был указан пользователем|нет доступа|запрещ[её]н|запрещено/i],
  ["capability", /unsupported|not supported|не поддерживается|unknown tool|нет такого инструмента|недоступен в этом режиме|legacy\s+(?:doc|ppt)\b/i],
  ["input", /invalid|некорректн|недопустим|ambiguous|does not match|не соответствует схеме|Элемента с номером|expected_sha256|обязательн\S*\s+параметр|не указан\S*\s+(?:путь|параметр)/i],
  ["missing", /not found|no such file|enoent|не найден|не существует|snapshot_file_missing|history_not_found|no session found|недоступн\S*\s+в этом проекте/i],
];

const CHECKED_LENGTH = 4_000;

function commandOutcome(data: unknown): ErrorClass | undefined {
  if (!data || typeof data !== "object") return undefined;
  const record = data as Record<string, unknown>;
  if (record.timedOut === true) return "timeout";
  if (typeof record.exitCode === "number" && record.exitCode !== 0) return "command";
  return undefined;
}

// The text a failed result shows the model before its hint.
export function failureText(receipt: ToolReceipt): string {
  const parts: string[] = [];
  if (receipt.error?.code) parts.push(receipt.error.code);
  if (receipt.error?.message) parts.push(receipt.error.message);
  if (receipt.data !== undefined) parts.push(typeof receipt.data === "string" ? receipt.data : JSON.stringify(receipt.data));
  return parts.join(": ") || receipt.status;
}

export function errorClass(receipt: ToolReceipt): ErrorClass | undefined {
  const byOutcome = commandOutcome(receipt.data);
  if (byOutcome) return byOutcome;
  const text = `${failureText(receipt).slice(0, CHECKED_LENGTH)}\n${receipt.error?.code ?? ""}`;
  return CLASSES.find(([, words]) => words.test(text))?.[0];
}
