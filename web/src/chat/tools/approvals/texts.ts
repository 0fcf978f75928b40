// The texts of approvals: dialog titles, reasons, severity labels, buttons,
// and the results a refused, aborted or failed approval hands back to the
// model.

export const TITLES = {
  tool: "Разрешить вызов инструмента?",
  command: "Разрешить системную команду?",
  mailChange: "Изменить письмо в почтовом ящике?",
  mailSend: "Отправить это письмо?",
} as const;

export const BUTTONS = {
  deny: "Отклонить",
  always: "Всегда разрешать",
  chat: "Разрешить в этом чате",
  once: "Разрешить один раз",
  alwaysApply: "Всегда применять",
  apply: "Применить",
} as const;

export type Severity = "command" | "mailChange" | "mailSend" | "mailPrepare" | "mailData";

export const SEVERITY_LABELS: Record<Severity, string> = {
  command: "Команда в изоляции: без сети, запись только в проект и временную папку",
  mailChange: "Изменит письмо в почтовом ящике",
  mailSend: "Отправит подготовленное письмо получателям",
  mailPrepare: "Подготовит письмо без отправки",
  mailData: "Передаст данные почты выбранной модели",
};

export const pluginReason = (server: string) => `Плагин «${server}» хочет выполнить действие.`;

export const SANDBOX_TEXT =
  "Команда запускается в системной изоляции. Запись разрешена только в проект и отдельную временную папку; " +
  "сеть отключена, окружение очищено. Системные библиотеки доступны только для чтения. " +
  "Если изоляция недоступна, команда не запустится. Разрешение действует только на этот запуск.";

export const FILE_TEXTS = {
  modify: "Модель хочет изменить файл. Проверьте правки перед применением.",
  create: "Модель хочет создать файл. Проверьте его перед применением.",
  noDiff: "Файл слишком большой или двоичный — показать разницу нельзя.",
} as const;

export type MailAction = "read" | "unread" | "star" | "unstar" | "archive" | "spam" | "inbox" | "trash";

export const MAIL_ACTIONS: Record<MailAction, string> = {
  read: "Отметить прочитанным",
  unread: "Отметить непрочитанным",
  star: "Добавить в избранное",
  unstar: "Убрать из избранного",
  archive: "Перенести в архив",
  spam: "Перенести в спам",
  inbox: "Вернуть во входящие",
  trash: "Перенести в удалённые",
};

export const MAIL_NOT_PREPARED =
  "Письмо уже отправлено, срок черновика истёк или результат неизвестен. Проверьте mail_send_status.";

// Field labels of the dialogs.
export const LABELS = {
  chat: "Чат",
  folder: "Папка",
  tool: "Инструмент",
  arguments: "Аргументы",
  command: "Команда",
  timeout: "Таймаут",
  seconds: "с",
  file: "Файл",
  action: "Действие",
  subject: "Тема",
  sender: "Отправитель",
  from: "От",
  to: "Кому",
  cc: "Cc",
  bcc: "Bcc",
  body: "Текст письма",
} as const;

// Results handed back to the model.
export const refusedCall = (tool: string) => `Пользователь отклонил вызов ${tool}.`;
export const refusedChange = (path: string) =>
  `Пользователь не применил изменения в ${path}. Файл не изменён. Спроси, что поправить, прежде чем пробовать снова.`;
export const REFUSED_COMMAND = "Пользователь не разрешил системную команду. Она не запущена.";
export const deniedTool = (tool: string) => `Инструмент ${tool} запрещён политикой.`;
export const ABORTED = "Подтверждение отменено.";
export const SWITCHED = "Операция отменена или аккаунт изменился.";
export const MAIL_SWITCHED = "Чат, аккаунт или модель изменились. Доступ к почте нужно подтвердить заново.";

// The permit of a command.
export const NO_FOLDER_OR_COMMAND = "Не указаны папка проекта или команда.";
export const PERMIT_UNAVAILABLE = "Подтверждение системной команды недоступно. Обновите приложение.";
export const NO_PERMIT = "Системная команда не получила разрешение.";

// The notice of an ask.
export const NOTICE_TITLE = "Нужно ваше разрешение";
export const NOTICE_BODY = {
  lead: "Нужно разрешение",
  edit: "правка",
  command: "запуск команды",
  call: "вызов",
} as const;
