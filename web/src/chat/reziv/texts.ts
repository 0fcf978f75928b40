// The texts of the Reziv history reconciliation, its error codes, and their
// English pairs.
import { registerTranslations } from "../../frame/i18n/translate";
import { engineErrorCode } from "../kernel/errors";

export const REZIV_TEXTS = {
  title: "Сверка истории Reziv",
  tokenLabel: "Отдельный MCP-токен Reziv с правом history.read",
  saveToken: "Сохранить токен",
  deleteToken: "Удалить токен",
  tokenSaved: "Токен сохранён в защищённом хранилище.",
  tokenDeleted: "Токен удалён.",
  reconcileMcp: "Сверить через MCP",
  cancel: "Отменить сверку",
  importTitle: "Импорт метаданных",
  template: "Подготовить шаблон",
  importLabel: "Метаданные истории (JSON)",
  reconcileImport: "Сверить импорт",
  showSaved: "Показать сохранённую сверку",
  running: "Сверка выполняется…",
  matched: "Совпало:",
  ambiguous: "Неоднозначно:",
  notFound: "Не найдено:",
  unknownCost: "Стоимость неизвестна:",
  readOperations: "Операций чтения MCP:",
  differences: "Расхождения с историей Reziv",
  attempt: "Запрос",
  field: "Поле",
  local: "Локально учтено",
  history: "История Reziv",
  noSaved: "Сохранённой сверки нет.",
  failed: "Не удалось выполнить сверку. Проверьте формат метаданных или подключение MCP.",
} as const;

export const HISTORY_ERRORS: Readonly<Record<string, string>> = {
  history_auth: "Проверьте отдельный MCP-токен и право history.read.",
  history_contract: "Формат MCP не поддержан. Используйте импорт метаданных.",
  history_timeout: "Истекло время сверки.",
  history_cancelled: "Сверка отменена.",
  history_limit: "Достигнут предел сверки.",
  history_transport: "Не удалось прочитать историю Reziv.",
  history_token: "Сохраните отдельный MCP-токен Reziv с правом history.read.",
};
export const METADATA_INVALID = "Некорректные метаданные истории.";

// A failure of the reconciliation with its code.
export class HistoryError extends Error {
  constructor(readonly code: string) {
    super(HISTORY_ERRORS[code] ?? METADATA_INVALID);
    this.name = "HistoryError";
  }
}

// The text shown for a failure: a history code's own text (any other
// history code means metadata the kernel refused); anything else failed the
// action itself.
export function historyErrorText(error: unknown): string {
  const code = error instanceof HistoryError ? error.code : engineErrorCode(error);
  if (code && code.startsWith("history_")) return HISTORY_ERRORS[code] ?? METADATA_INVALID;
  return REZIV_TEXTS.failed;
}

registerTranslations({
  [REZIV_TEXTS.title]: "Reziv history reconciliation",
  [REZIV_TEXTS.tokenLabel]: "A separate Reziv MCP token with the history.read right",
  [REZIV_TEXTS.saveToken]: "Save token",
  [REZIV_TEXTS.deleteToken]: "Delete token",
  [REZIV_TEXTS.tokenSaved]: "The token is saved in the secure store.",
  [REZIV_TEXTS.tokenDeleted]: "The token is deleted.",
  [REZIV_TEXTS.reconcileMcp]: "Reconcile through MCP",
  [REZIV_TEXTS.cancel]: "Cancel reconciliation",
  [REZIV_TEXTS.importTitle]: "Metadata import",
  [REZIV_TEXTS.template]: "Prepare a template",
  [REZIV_TEXTS.importLabel]: "History metadata (JSON)",
  [REZIV_TEXTS.reconcileImport]: "Reconcile the import",
  [REZIV_TEXTS.showSaved]: "Show the saved reconciliation",
  [REZIV_TEXTS.running]: "Reconciling…",
  [REZIV_TEXTS.matched]: "Matched:",
  [REZIV_TEXTS.ambiguous]: "Ambiguous:",
  [REZIV_TEXTS.notFound]: "Not found:",
  [REZIV_TEXTS.unknownCost]: "Cost unknown:",
  [REZIV_TEXTS.readOperations]: "MCP read operations:",
  [REZIV_TEXTS.differences]: "Differences from the Reziv history",
  [REZIV_TEXTS.attempt]: "Request",
  [REZIV_TEXTS.field]: "Field",
  [REZIV_TEXTS.local]: "Accounted locally",
  [REZIV_TEXTS.history]: "Reziv history",
  [REZIV_TEXTS.noSaved]: "There is no saved reconciliation.",
  [REZIV_TEXTS.failed]: "The reconciliation failed. Check the metadata format or the MCP connection.",
  [HISTORY_ERRORS.history_auth]: "Check the separate MCP token and its history.read right.",
  [HISTORY_ERRORS.history_contract]: "This MCP format is not supported. Use the metadata import.",
  [HISTORY_ERRORS.history_timeout]: "The reconciliation timed out.",
  [HISTORY_ERRORS.history_cancelled]: "The reconciliation was cancelled.",
  [HISTORY_ERRORS.history_limit]: "The reconciliation limit is reached.",
  [HISTORY_ERRORS.history_transport]: "The Reziv history could not be read.",
  [HISTORY_ERRORS.history_token]: "Save a separate Reziv MCP token with the history.read right.",
  [METADATA_INVALID]: "Invalid history metadata.",
});
