// English for the model library's own texts: purposes, capabilities and
// fit, the notes of the built-in families, download, import and action
// messages. Registered with the library, so every screen that shows it
// has them.
import { registerTranslations } from "../../frame/i18n/translate";

export const LIBRARY_TEXTS: Record<string, string> = {
  // Purposes and capabilities.
  "Универсальная": "General",
  "Для общения и текстов": "For chat and writing",
  "Код": "Code",
  "Для программирования": "For programming",
  "Рассуждение": "Reasoning",
  "Для сложных задач": "For hard problems",
  "Изображения": "Images",
  "Для изображений": "For images",
  "Лёгкая": "Light",
  "Для слабых компьютеров": "For low-end computers",
  "Эмбеддинги": "Embeddings",
  "Для поиска по документам": "For searching documents",
  "Инструменты": "Tools",
  // Fit.
  "Подходит": "Fits",
  "Впритык": "Tight",
  "Не поместится": "Too big",
  // Downloads.
  "Выберите уже установленную модель или импортируйте локальный GGUF": "Choose an installed model or import a local GGUF",
  "подготовка": "preparing",
  "Файл модели не найден в каталоге.": "The model file was not found in the catalogue.",
  "Runtime не начал скачивание.": "The runtime did not start the download.",
  "Скачивание не удалось.": "The download failed.",
  "скачивается": "downloading",
  "Runtime Zendrik не отвечает. Запустите его в настройках и повторите.":
    "The Zendrik runtime does not answer. Start it in the settings and try again.",
  "Сети нет: размеры взяты из сохранённых данных, скачивание недоступно.":
    "No network: sizes come from saved data, downloads are unavailable.",
  "{n} МБ": "{n} MB",
  "{n} ГБ": "{n} GB",
  "{downloaded} из {total}": "{downloaded} of {total}",
  "{downloaded} из {total} · {speed}/с": "{downloaded} of {total} · {speed}/s",
  "Укажите URL GGUF-модели.": "Enter the URL of a GGUF model.",
  "Скачивание началось: {id}": "Download started: {id}",
  // Imports.
  "Импортировано моделей: {n}.": "Models imported: {n}.",
  "Новые модели не найдены.": "No new models found.",
  " и ещё {n}": " and {n} more",
  " Не удалось прочитать: {list}{more}.": " Could not read: {list}{more}.",
  "Добавлено моделей: {n}": "Models added: {n}",
  "Не удалось добавить: {list}": "Could not add: {list}",
  // Installed models.
  "{name} загружена.": "{name} loaded.",
  "{name} выгружена.": "{name} unloaded.",
  "{name} удалена.": "{name} deleted.",
  // Notes of the built-in families.
  "Сильная универсальная модель с режимом рассуждения и хорошим русским.": "A strong general model with a reasoning mode and good Russian.",
  "Лёгкая и точная модель Google, понимает изображения начиная с 4b.": "A light, accurate Google model; understands images from 4b up.",
  "Компактная модель Meta для слабых компьютеров и быстрых ответов.": "A compact Meta model for low-end computers and quick answers.",
  "Проверенная временем универсальная модель с длинным контекстом.": "A time-tested general model with a long context.",
  "Быстрая семимиллиардная модель для повседневных задач.": "A fast seven-billion model for everyday tasks.",
  "Модель Mistral и NVIDIA с контекстом до 128 тысяч токенов.": "A Mistral and NVIDIA model with a context of up to 128 thousand tokens.",
  "Средняя модель Mistral, заметно умнее при умеренных требованиях.": "A mid-size Mistral model, much smarter at modest requirements.",
  "Небольшая модель Microsoft, сильная в математике и логике.": "A small Microsoft model, strong in maths and logic.",
  "Маленькая модель Microsoft для простых задач на любом компьютере.": "A little Microsoft model for simple tasks on any computer.",
  "Модель Google для ноутбуков и слабых компьютеров.": "A Google model for laptops and low-end computers.",
  "Крошечная модель, которая запустится почти на любом компьютере.": "A tiny model that runs on almost any computer.",
  "Деловая модель IBM с аккуратными ответами и вызовом инструментов.": "IBM's business model with careful answers and tool calls.",
  "Открытая модель OpenAI с настраиваемой глубиной рассуждения.": "OpenAI's open model with adjustable reasoning depth.",
  "Рассуждающая модель, которая показывает ход решения перед ответом.": "A reasoning model that shows its working before the answer.",
  "Рассуждающая модель Qwen для математики и сложных вопросов.": "Qwen's reasoning model for maths and hard questions.",
  "Phi-4, обученная решать задачи шаг за шагом.": "Phi-4 trained to solve problems step by step.",
  "Рассуждающая модель Mistral, хорошо пишет по-русски.": "Mistral's reasoning model; writes Russian well.",
  "Модель для кода: пишет, объясняет и исправляет программы.": "A model for code: writes, explains and fixes programs.",
  "Новая модель Qwen для программирования и работы агентом.": "Qwen's new model for programming and agent work.",
  "Модель Mistral для работы с целыми проектами кода.": "Mistral's model for working on whole code projects.",
  "Модель DeepSeek для кода на сотнях языков программирования.": "DeepSeek's model for code in hundreds of programming languages.",
  "Модель Meta для дополнения и объяснения кода.": "Meta's model for completing and explaining code.",
  "Открытая модель для дополнения кода в редакторе.": "An open model for code completion in the editor.",
  "Читает изображения, документы и таблицы на снимках.": "Reads images, documents and tables in pictures.",
  "Модель Meta, которая отвечает на вопросы об изображениях.": "Meta's model that answers questions about images.",
  "Классическая модель для описания изображений.": "A classic model for describing images.",
  "Компактная модель для распознавания изображений и текста на них.": "A compact model for recognising images and the text in them.",
  "Быстрые эмбеддинги для поиска по своим документам.": "Fast embeddings for searching your documents.",
  "Точные эмбеддинги для поиска по большим собраниям текстов.": "Accurate embeddings for searching large text collections.",
  "Многоязычные эмбеддинги, хорошо работают с русским текстом.": "Multilingual embeddings that work well with Russian text.",
  "Небольшая модель эмбеддингов Google для поиска на устройстве.": "A small Google embedding model for on-device search.",
  "Медицинская модель для вопросов о здоровье, не для общих задач.": "A medical model for health questions, not for general tasks.",
  // Notes of families the remote catalogue adds.
  "Предыдущее поколение Qwen: надёжная универсальная модель на многих языках.":
    "The previous Qwen generation: a reliable general model in many languages.",
  "Модель с переключаемым рассуждением на основе Llama и Qwen.": "A model with switchable reasoning, built on Llama and Qwen.",
  "Открытая рассуждающая модель, обученная на задачах с решениями.": "An open reasoning model trained on solved problems.",
  "Очень маленькая модель для проверки и самых слабых компьютеров.": "A very small model for trying out and the weakest computers.",
  "Модель Cohere для ответов по документам и вызова инструментов.": "Cohere's model for answers from documents and tool calls.",
  "Многоязычная модель Cohere для перевода и общения.": "Cohere's multilingual model for translation and chat.",
  "Модель IBM для чтения документов, таблиц и схем.": "IBM's model for reading documents, tables and diagrams.",
  "Многоязычные эмбеддинги Qwen3 для поиска по документам.": "Qwen3's multilingual embeddings for searching documents.",
  "Большая модель Meta уровня Llama 3.1 405B при размере 70B.": "A large Meta model at the level of Llama 3.1 405B with a 70B size.",
  "Предыдущее поколение Gemma, быстрое и аккуратное.": "The previous Gemma generation, fast and careful.",
};

registerTranslations(LIBRARY_TEXTS);
