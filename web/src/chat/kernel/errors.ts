// The engine's error codes and the texts the chat shows for them. A code
// comes from the error's `code`, else from the word after "Kernel: " in its
// message; other failures show the common error sentence (a bare code or a
// library text never reaches the chat).
import { errorSentence, registerErrorTexts } from "../../frame/errors/shown";
import { errorText } from "../../models/kernel-request";

export const OS_NAME = "Linux";

export const ENGINE_ERROR_TEXTS: Readonly<Record<string, string>> = {
  active_run_conflict: "В этом чате ещё есть незавершённая задача. Завершите её, чтобы начать новую.",
  outcome_unknown: "Результат предыдущего действия неизвестен. Сначала завершите эту задачу.",
  terminal_run: "Эта задача уже завершена.",
  not_found: "Задача не найдена.",
  conflict: "Состояние задачи изменилось. Повторите действие.",
  command_conflict: "Эта команда уже была выполнена с другим содержимым.",
  operation_conflict: "Действие уже записано с другим содержимым.",
  disk_full:
    "Недостаточно места на диске. Освободите место и перезапустите приложение; сохранённое действие проверяется перед продолжением.",
  control_reserve_space: "Недостаточно места для служебных записей. Освободите место на диске и повторите запуск.",
  control_reserve_invalid: "Служебный резерв повреждён. Проверьте диагностику хранилища; задачи сохранены.",
  migration_disk_space: "Недостаточно места для резервной копии перед обновлением. Освободите место и повторите запуск.",
  migration_backup_limit: "Достигнут предел резервных копий. Сохраните нужные копии вне служебной папки и повторите запуск.",
  owner_gate_ambiguous: "У старой блокировки нет проверяемого владельца. Перезапустите {os}, чтобы безопасно восстановить сервис.",
  owner_busy: "Сервис уже занят другим владельцем. Закройте другой экземпляр приложения и повторите запуск.",
  owner_changed: "Владелец сервиса сменился. Обновите чат; прежний процесс не может изменять задачи.",
  protocol_upgrade_required: "Для этого ядра нужна новая версия интерфейса. Обновите приложение; задачи и исходная база сохранены.",
  background_budget_reached: "Служебный запрос отклонён прежним лимитом ядра. Перезапустите приложение после обновления.",
  result_archive_corrupt: "Архив результата повреждён. Используйте проверенную резервную копию; действие не будет повторено автоматически.",
  shared_budget_reached: "Достигнут общий дневной предел обращений для этого подключения. Уже использованный расход сохранён.",
  queue_limit: "Общая очередь заполнена. Остановите ненужные ожидающие задачи и повторите запуск.",
  job_port_busy: "Порт уже занят. Укажите свободный порт; команда не запущена.",
  job_limit: "Достигнут предел фоновых заданий. Остановите ненужные процессы.",
  job_disk_space: "Недостаточно свободного места для команды. Освободите место; процесс не запущен.",
  job_history_limit: "История процессов заполнена. Откройте фоновые процессы и увеличьте конечную квоту истории.",
  job_outcome_unknown: "Состояние процесса неизвестно. Проверьте сохранённый результат; повтор команды запрещён.",
  job_sandbox_unavailable: "Изоляция для этой команды недоступна. Команда не запущена.",
  job_invalid_address: "Для сервера нужен точный адрес http://127.0.0.1:порт/ с портом от 1024.",
  background_unavailable: "Фоновый исполнитель недоступен. Обновите приложение и переподключитесь к сохранённой задаче.",
  native_input_limit: "Запрос слишком велик для канала фонового исполнителя. Сократите входные материалы или размер контекста.",
  research_engine_unavailable:
    "Поисковый движок не подключён, не разрешён или его кредиты не покрыты денежным лимитом задачи. Выберите встроенный поиск или настройте разрешения.",
  research_engine_not_granted: "У исследователя нет разрешения на этот поиск или чтение страницы. Проверьте доступ к веб-инструментам.",
  research_billing_unknown: "Ответ поискового плагина не подтверждён; кредиты могли списаться. Автоматический повтор запрещён.",
  research_transport_lost: "Ответ веб-инструмента не получен. Исследование прервано; предыдущие запросы сохранены.",
  research_web_prohibited: "В исходном запросе запрещён интернет. Веб-исследование не запущено.",
};

registerErrorTexts(Object.fromEntries(Object.entries(ENGINE_ERROR_TEXTS).map(([code, text]) => [code, text.replace("{os}", OS_NAME)])));

const CODE = /^[A-Za-z0-9_]{1,64}$/;
const KERNEL_WORD = /Kernel: ([A-Za-z0-9_]{1,64})(?![A-Za-z0-9_])/;

export function engineErrorCode(error: unknown): string | null {
  const code = (error as { code?: unknown } | null)?.code;
  if (typeof code === "string" && CODE.test(code)) return code;
  return KERNEL_WORD.exec(errorText(error))?.[1] ?? null;
}

// The text shown for an engine error; `os` names the machine in the one
// text that asks for a restart of it ("компьютер" when unknown).
export function engineErrorText(error: unknown, os: string | null = OS_NAME): string {
  const code = engineErrorCode(error);
  const known = code ? ENGINE_ERROR_TEXTS[code] : undefined;
  if (known) return known.replace("{os}", os || "компьютер");
  return errorSentence(error);
}

// An error of the client: a code and the text the chat shows.
export class KernelClientError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = "KernelClientError";
  }
}
