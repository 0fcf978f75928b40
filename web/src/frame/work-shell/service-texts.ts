// The web service pages' texts built in code, with their English.
import { registerTranslations } from "../i18n/translate";

export const SERVICE_TEXTS = {
  loading: "Загрузка…",
  offline: "Не удалось открыть {label}: нет связи с {host}",
  retry: "Повторить",
} as const;

registerTranslations({
  "Не удалось открыть {label}: нет связи с {host}": "Could not open {label}: no connection to {host}",
  Повторить: "Retry",
});
