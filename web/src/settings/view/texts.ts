// English for the settings view's sections; registered when it loads.
import { registerTranslations } from "../../frame/i18n/translate";

export const SETTINGS_TEXTS: Record<string, string> = {
  "Разделы настроек": "Settings sections",
  "Основные": "General",
  "Приложение": "Application",
  "Предпочтения": "Preferences",
  "Язык": "Language",
  "Переключает язык интерфейса Zendrik Desktop.": "Switches the language of Zendrik Desktop.",
  "Внешний вид": "Appearance",
  "В режиме «Авто» оформление меняется вместе с темой системы.": "In “Auto” the appearance follows the system theme.",
  "Авто": "Auto",
  "Светлая": "Light",
  "Темная": "Dark",
  "Значок приложения": "Application icon",
  "Выберите значок, который приложение будет использовать в Dock": "Choose the icon the application uses in the Dock",
  "Первая настройка": "First setup",
  "Оформление, профиль, первая модель, быстрый доступ и память — по шагам, как после входа.":
    "Appearance, profile, first model, quick access and memory — step by step, as after sign-in.",
  "Пройти снова": "Go through again",
  "Уведомления": "Notifications",
  "Работа модели": "Model work",
  "Уведомления о готовом ответе, ошибке и запросе разрешения, когда Zendrik не в фокусе. Разрешите уведомления Zendrik Desktop в настройках ОС.":
    "Notifications about a finished answer, an error or a permission request while Zendrik is not focused. Allow Zendrik Desktop notifications in the system settings.",
  "Запуск": "Start",
  "Запуск при входе": "Start at login",
  "Автоматически запускать Zendrik Desktop после входа в {os}.": "Start Zendrik Desktop automatically after signing in to {os}.",
  "систему": "the system",
  "Системный трей": "System tray",
  "Строка меню": "Menu bar",
  "Показывать Zendrik в области уведомлений {os}.": "Show Zendrik in the {os} notification area.",
  "Не переводить {os} в сон": "Keep {os} awake",
  "компьютер": "the computer",
  "Не давать компьютеру автоматически засыпать, пока Zendrik открыт. Экран может выключаться.":
    "Keep the computer from sleeping while Zendrik is open. The screen may still turn off.",
  "ОС не подтвердила изменение защиты от сна.": "The system did not confirm the sleep protection change.",
  "Не удалось изменить защиту от сна.": "Could not change sleep protection.",
  "Горячие клавиши": "Keyboard shortcuts",
  "Настройки": "Settings",
  "Открывает эту страницу из любого места приложения.": "Opens this page from anywhere in the application.",
  "Быстрый доступ": "Quick access",
  "Открывать окно Zendrik Desktop из любого места на рабочем столе.": "Open the Zendrik Desktop window from anywhere on the desktop.",
  "Голосовой ввод": "Voice input",
  "Горячая клавиша для диктовки сообщения в чат.": "The shortcut for dictating a chat message.",
  "Не назначено": "Not assigned",
  "Системный": "System",
  "Аккаунт": "Account",
};

registerTranslations(SETTINGS_TEXTS);
