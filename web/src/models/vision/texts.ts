// English for the images dialog and the analyser's texts; registered when
// the dialog loads.
import { registerTranslations } from "../../frame/i18n/translate";

registerTranslations({
  "Как обработать изображения?": "How should the images be handled?",
  "Выбранная модель не принимает изображения.": "The chosen model does not accept images.",
  "Изображений:": "Images:",
  "Локальная VLM на этом компьютере": "Local VLM on this computer",
  "Поиск локальных VLM…": "Looking for local VLMs…",
  "Подтверждённых локальных VLM не найдено.": "No confirmed local VLM found.",
  "Параметры анализа": "Analysis options",
  "Авто": "Auto",
  "По умолчанию": "Default",
  "Выкл": "Off",
  "Вкл": "On",
  "Лимит ответа, токенов": "Answer limit, tokens",
  "Время анализа, секунд": "Analysis time, seconds",
  "Разрешить локальный анализ": "Allow local analysis",
  "Остановить анализ": "Stop the analysis",
  "Идёт локальный анализ…": "Local analysis is running…",
  "Описание изображений": "Description of the images",
  "Передать только описание": "Pass only the description",
  "Переключить весь ответ на VLM": "Switch the whole reply to the VLM",
  "Или опишите важные детали вручную": "Or describe the important details by hand",
  "Закрыть": "Close",
  "Локальный анализ не удался.": "The local analysis failed.",
  "Нужен подтверждённый выбор локальной VLM.": "A confirmed choice of a local VLM is needed.",
  "Не удалось проверить локальную модель. Изображения не отправлены.": "Could not check the local model. The images were not sent.",
  "Для этой модели не подтверждён переключатель thinking. Используйте режим по умолчанию.":
    "This model has no confirmed thinking switch. Use the default mode.",
  "Лимит анализа должен быть от 256 до 4096 токенов.": "The analysis limit must be from 256 to 4096 tokens.",
  "Время анализа должно быть от 1 до 300 секунд.": "The analysis time must be from 1 to 300 seconds.",
  "Локальный анализ превысил лимит времени. Описание не передано. Попробуйте меньше изображений или другую VLM.":
    "The local analysis ran past its time limit. No description was passed on. Try fewer images or another VLM.",
  "VLM исчерпала лимит ответа. Незавершённое описание не передано. Попробуйте меньший фрагмент изображения или другую VLM.":
    "The VLM used up its answer limit. The unfinished description was not passed on. Try a smaller part of the image or another VLM.",
  "Описание изображения превысило допустимый размер.": "The image description exceeded the allowed size.",
  "Провайдер выключен.": "The provider is off.",
});
