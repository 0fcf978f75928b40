// English texts of the open chat's own actions, side chat and search.
import { registerTranslations } from "../../frame/i18n/translate";

registerTranslations({
  "Изменить сообщение": "Edit the message",
  "Отправить заново": "Send again",
  Отмена: "Cancel",
  "Сообщение и всё после него будут заменены новым ответом.": "The message and everything after it will be replaced by the new answer.",
  "Не удалось ответвить чат": "Could not branch the chat",
  "Дождитесь конца ответа или остановите задачу, затем ответвите чат.": "Wait for the answer to finish or stop the task, then branch the chat.",
});
