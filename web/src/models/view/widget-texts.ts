// English for the model menu, the context guard, the load progress and the
// reasoning-effort slider; registered when any of them loads.
import { registerTranslations } from "../../frame/i18n/translate";

registerTranslations({
  "Выбор модели": "Model choice",
  "ЛОКАЛЬНЫЕ": "LOCAL",
  "ОБЛАЧНЫЕ": "CLOUD",
  "Загрузка списка моделей…": "Loading the model list…",
  "Нет доступных моделей. Включите провайдера в настройках моделей.": "No models available. Turn a provider on in the model settings.",
  "контекст": "context",
  // Context guard.
  "Окно модели не вместит ответ": "The model's window cannot hold an answer",
  "Окно модели —": "Model window —",
  "токенов": "tokens",
  "Эта модель": "This model",
  "работает с окном в": "works with a window of",
  "токенов — меньше": "tokens — fewer than",
  ", на которых умещается хотя бы вопрос с ответом": ", the least a question with its answer needs",
  "Выберите модель побольше.": "Choose a larger model.",
  "Эта модель работает с окном в": "This model works with a window of",
  "Инструменты и длинные ответы будут даваться ей тяжело, а сжатие истории начнётся быстро.":
    "Tools and long answers will be hard for it, and history compression will start soon.",
  "Сама модель заявляет": "The model itself states",
  "— поднимите «Окно контекста» в настройках runtime, если позволяет память.":
    "— raise “Context window” in the runtime settings if memory allows.",
  "Инструменты не помещаются в окно модели": "The tools do not fit into the model's window",
  "не отправляется": "not sent",
  "Схемы инструментов занимают {used} токенов при бюджете {budget}.": "Tool schemas take {used} tokens with a budget of {budget}.",
  "Увеличить до": "Raise to",
  "памяти не хватает. Увеличить нельзя: модель занимает": "not enough memory. It cannot be raised: the model takes",
  "ГБ, свободно": "GB, free",
  "ГБ": "GB",
  "Скрыть": "Hide",
  // Load progress.
  "Загрузка модели": "Loading the model",
  // Reasoning effort.
  "Усилие рассуждения": "Reasoning effort",
  "Автоматически": "Automatic",
  "Выкл": "Off",
  "Минимальное": "Minimal",
  "Низкое": "Low",
  "Среднее": "Medium",
  "Высокое": "High",
  "Очень высокое": "Very high",
  "Максимальное": "Maximum",
  "Эта модель рассуждает всегда; выключить рассуждение нельзя.": "This model always reasons; reasoning cannot be switched off.",
  "Эта модель рассуждает всегда. Глубина рассуждения задаётся провайдером.":
    "This model always reasons. The provider sets the reasoning depth.",
  "Эта модель не поддерживает рассуждение, поэтому усилие ни на что не влияет.":
    "This model does not support reasoning, so the effort has no effect.",
  "Провайдер не принял настройку для этой модели: она рассуждает так, как задано у него.":
    "The provider did not accept the setting for this model: it reasons as the provider set it.",
});
