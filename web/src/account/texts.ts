// English for the welcome page and the account's banners.
import { registerTranslations } from "../frame/i18n/translate";

export const ACCOUNT_TEXTS: Record<string, string> = {
  "для": "for",
  "Самый быстрый способ работать с ИИ локально": "The fastest way to work with AI locally",
  "Начать": "Get started",
  "Для продолжения войдите в аккаунт заново.": "Sign in again to continue.",
  "Войти заново": "Sign in again",
};

registerTranslations(ACCOUNT_TEXTS);
