// English texts of the chat thread and the chat summary.
import { registerTranslations } from "../../frame/i18n/translate";

registerTranslations({
  Копировать: "Copy",
  Изменить: "Edit",
  Нравится: "Like",
  "Не нравится": "Dislike",
  "Ответвить чат отсюда": "Branch the chat from here",
  Повторить: "Retry",
  "Повторить с лимитом": "Retry with a higher limit",
  "Модель не вернула ответ. Нажмите «Повторить».": "The model returned no answer. Press “Retry”.",
  "Модель закончила ход одним рассуждением, без ответа. Нажмите «Повторить» или уменьшите усилие рассуждения.":
    "The model ended its turn with reasoning only, without an answer. Press “Retry” or lower the reasoning effort.",
  "Модель поработала инструментами, но не написала ответ. Нажмите «Повторить».":
    "The model used tools but wrote no answer. Press “Retry”.",
  "Сжатая история": "Compacted history",
  "свёрнуто сообщений": "messages folded",
  Фокус: "Focus",
  "Сообщения выше сохранены и остаются в переписке — модели вместо них отправляется эта сводка.":
    "The messages above are kept in the conversation; the model receives this summary instead of them.",
  "Дальше — то, что видит модель": "From here on: what the model sees",
  "Промежуточный результат": "Intermediate result",
  // The fold of a finished reply's work and its closing line; the
  // durations and counts after them are translated as they come.
  Работал: "Worked",
  "с ошибкой": "with an error",
  остановлено: "stopped",
  "Ожидает вашего ответа": "Waiting for your answer",
  "Работа прервалась": "The work broke off",
  "Работа остановлена": "The work was stopped",
  "Работа прервалась за": "The work broke off after",
  "Работа остановлена за": "The work was stopped after",
  Ошибок: "Errors",
  "Навигация по чату": "Chat navigation",
  "Сводка чата": "Chat summary",
  "Переместить в рабочее дерево": "Move to a worktree",
  "Рабочее дерево": "Worktree",
  "Закрепить сводку": "Pin the summary",
  Скрыть: "Hide",
  "План задачи": "Task plan",
  Результаты: "Results",
  Источники: "Sources",
  Изменения: "Changes",
  "Файлы чата": "Chat files",
  Использовано: "Used",
  "Разговор и результаты": "Conversation and results",
  Инструменты: "Tools",
  Изображения: "Images",
  Резерв: "Reserve",
  Запас: "Safety margin",
  изображение: "image",
});
