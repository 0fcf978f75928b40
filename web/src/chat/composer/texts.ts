// English for the composer and the task limits dialog; registered when
// either loads.
import { registerTranslations } from "../../frame/i18n/translate";

registerTranslations({
  "Вложения": "Attachments",
  "Подсказки": "Suggestions",
  "Сообщение": "Message",
  "Добавить файлы или фото": "Add files or photos",
  "Режим доступа": "Access mode",
  "Выбрать модель": "Choose a model",
  "Плагины появятся позже": "Plugins will come later",
  "Плагины": "Plugins",
  "Навыки появятся позже": "Skills will come later",
  "Навыки": "Skills",
  "Окно контекста": "Context window",
  "Отправить": "Send",
  "Остановить": "Stop",
  "Уточнить задачу": "Refine the task",
  "Работайте вместе с Zendrik...": "Work together with Zendrik...",
  "Уточнить текущую задачу…": "Refine the current task…",
  "Лимиты задачи": "Task limits",
  "Продолжить задачу": "Continue the task",
  "Лимиты следующих задач": "Limits of the next tasks",
  "Обычная задача": "Normal task",
  "Длительная задача": "Long task",
  "Резерв токенов": "Token reserve",
  "Запросы к модели": "Model requests",
  "HTTP-попытки": "HTTP attempts",
  "Время работы, минуты": "Working time, minutes",
  "Лимит расходов, ₽": "Spend limit, ₽",
  "Введите целые положительные лимиты запросов, токенов и времени.": "Enter whole positive limits for requests, tokens and time.",
  "Для выбранного подключения рублёвый учёт недоступен. Уберите сохранённый лимит расходов.":
    "Rouble accounting is not available for the chosen connection. Remove the saved spend limit.",
  "Увеличьте достигнутый лимит, чтобы продолжить ту же задачу.": "Raise the reached limit to continue the same task.",
  "Не удалось сохранить лимиты.": "Could not save the limits.",
});
