// English for the open chat's composer: the access modes of its menu and
// the offers' kinds; registered with the bar.
import { registerTranslations } from "../../frame/i18n/translate";

registerTranslations({
  "Авто": "Auto",
  "Рекомендуется": "Recommended",
  "Агент сам решает, что требует подтверждения": "The agent decides what needs confirmation",
  "Вручную": "Manual",
  "Всегда спрашивать перед изменениями": "Always ask before changes",
  "Принимать правки": "Accept edits",
  "Автоматически принимать правки файлов": "Accept file edits automatically",
  "План": "Plan",
  "Составление плана перед внесением изменений": "Make a plan before changing anything",
  "Обход запросов разрешений": "Bypass permission requests",
  "Принимает все разрешения": "Accepts every permission",
  "Папка": "Folder",
  "Файл": "File",
});
