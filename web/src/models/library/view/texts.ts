// English for the "Модели" page; registered when its chunk loads. The
// library's own table (purposes, fit, download and import texts, which the
// page shows too) comes with it.
import { registerTranslations } from "../../../frame/i18n/translate";
import "../texts";

registerTranslations({
  "Модели": "Models",
  // This computer and the recommendations.
  "Этот компьютер": "This computer",
  "Оперативная память": "Memory",
  "Нагрузка: от минимальной к максимальной": "Load: from the lightest to the heaviest",
  "Рекомендации для этого компьютера": "Recommendations for this computer",
  "Лучший выбор": "Best choice",
  "Ни одна модель каталога не помещается в память этого компьютера.": "No model of the catalogue fits in this computer's memory.",
  // A variant's download.
  "Скачать": "Download",
  // "Отменить" alone reads "Undo" elsewhere; the download's button takes
  // its English from this key.
  "Отменить скачивание": "Cancel",
  "Установлена": "Installed",
  // Installed models.
  "Установленные модели": "Installed models",
  "Скачивается": "Downloading",
  "Ошибка скачивания": "Download failed",
  "Загружена": "Loaded",
  "Готова": "Ready",
  "Загрузить": "Load",
  "Выгрузить": "Unload",
  "Удалить": "Delete",
  "Нажмите ещё раз, чтобы удалить": "Click again to delete",
  "Локальных моделей пока нет. Скачайте модель из каталога ниже или импортируйте GGUF-файлы из папки.":
    "No local models yet. Download a model from the catalogue below or import GGUF files from a folder.",
  "Runtime Zendrik не запущен. Каталог ниже доступен, а установленные модели появятся, когда runtime заработает — его можно запустить в Настройках → Runtime.":
    "The Zendrik runtime is not running. The catalogue below is available, and installed models will appear once the runtime works — you can start it in Settings → Runtime.",
  // Other applications' models.
  "Найдены на этом компьютере": "Found on this computer",
  "Модели из Ollama, LM Studio и других программ. Zendrik использует тот же файл — второй копии на диске не будет.":
    "Models from Ollama, LM Studio and other programs. Zendrik uses the same file — there will be no second copy on the disk.",
  "Добавить": "Add",
  "Добавить все ({n})": "Add all ({n})",
  "Уже в Zendrik": "Already in Zendrik",
  // External providers.
  "Внешние провайдеры": "External providers",
  "Проверить, какие провайдеры отвечают": "Check which providers answer",
  "Ни один внешний провайдер сейчас не отдаёт моделей.": "No external provider gives any models right now.",
  // Import and a model by link.
  "Импорт": "Import",
  "Импортировать GGUF из папки": "Import GGUF from a folder",
  "Добавить свою модель": "Add your own model",
  "URL GGUF-файла": "GGUF file URL",
  "Название": "Name",
  "Из имени файла в ссылке": "From the file name in the link",
  "Семейство": "Family",
  "Параметры": "Parameters",
  "Квантизация": "Quantization",
  "Прямая ссылка на GGUF-файл модели.": "A direct link to the model's GGUF file.",
  "Скачать по ссылке": "Download by link",
  // The catalogue.
  "Каталог моделей": "Model catalogue",
  "Каталог обновлён сегодня в {time}": "Catalogue updated today at {time}",
  "Каталог обновлён вчера в {time}": "Catalogue updated yesterday at {time}",
  "Каталог обновлён {date} в {time}": "Catalogue updated on {date} at {time}",
  "Проверить новые модели сейчас": "Check for new models now",
  "Назначение": "Purpose",
  "Все": "All",
  "Возможности": "Capabilities",
  "Все возможности": "All capabilities",
  "Поиск моделей": "Search models",
  "Только установленные": "Installed only",
  "Подходят для этого компьютера": "Fit this computer",
  "Сортировка": "Sort",
  "По порядку каталога": "Catalogue order",
  "По названию": "By name",
  "По размеру": "By size",
  "Вид каталога": "Catalogue view",
  "Карточки": "Cards",
  "Список": "List",
  "В каталоге ничего не найдено.": "Nothing found in the catalogue.",
  "Новая": "New",
  "Размеры": "Sizes",
  "Разработчик": "Developer",
  "Источник": "Source",
  "Каталог Zendrik, обновляется ежедневно": "The Zendrik catalogue, updated daily",
  "Встроенный каталог Zendrik": "The built-in Zendrik catalogue",
  "← Назад к каталогу": "← Back to the catalogue",
});
