// The always-loaded texts of the notices area and callouts.
import { registerTranslations } from "../frame/i18n/translate";

export const CALLOUT_TEXTS = {
  close: "Закрыть",
  area: "Уведомления Tikku",
} as const;

registerTranslations({
  "Уведомления Tikku": "Tikku notices",
});
