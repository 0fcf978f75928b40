// The what's-new dialog's, the notification centre's and the video
// player's texts, with their English forms. The dialog holds both languages
// and is kept out of the page translation, so it asks for its texts in the
// current language itself (`textFor`); the centre and the player are
// translated with the page.
import { registerTranslations } from "../i18n/translate";

export const WHATS_NEW_TEXTS = {
  dialog: "Что нового",
  title: "Что нового в Zendrik",
  update: "Обновление",
  allChanges: "Все изменения",
  back: "Назад",
  thisVersion: "эта версия",
  close: "Закрыть",
  centre: "Уведомления",
  tabAll: "Все",
  tabUpdates: "Обновления",
  tabMessages: "Сообщения",
  empty: "Уведомлений нет",
  watch: "Смотреть видео",
  dismiss: "Скрыть уведомление",
  player: "Видео обновления",
  closePlayer: "Закрыть видео",
  play: "Воспроизвести",
  pause: "Пауза",
  seek: "Позиция видео",
  volume: "Громкость",
  mute: "Выключить звук",
  unmute: "Включить звук",
  fullscreen: "Во весь экран",
  leaveFullscreen: "Выйти из полноэкранного режима",
} as const;

registerTranslations({
  "Что нового": "What’s new",
  "Что нового в Zendrik": "What’s new in Zendrik",
  "Обновление": "Update",
  "Все изменения": "All changes",
  "Назад": "Back",
  "эта версия": "this version",
  "Закрыть": "Close",
  "Уведомления": "Notifications",
  "Все": "All",
  "Обновления": "Updates",
  "Сообщения": "Messages",
  "Уведомлений нет": "No notifications",
  "Смотреть видео": "Watch the video",
  "Скрыть уведомление": "Hide the notification",
  "Видео обновления": "Update video",
  "Закрыть видео": "Close video",
  "Воспроизвести": "Play",
  "Пауза": "Pause",
  "Позиция видео": "Video position",
  "Громкость": "Volume",
  "Выключить звук": "Mute",
  "Включить звук": "Unmute",
  "Во весь экран": "Full screen",
  "Выйти из полноэкранного режима": "Leave full screen",
  // The titles of the in-app notices the centre lists.
  "Ответ готов": "Reply ready",
  "Не удалось получить ответ": "Could not get a reply",
  "Нужно ваше разрешение": "Your permission is needed",
  "Вопрос агента": "Question from the agent",
});
