// The fixed texts of a step: the task instructions of work steps, the
// research guidance, the completion control note, and the instructions of
// the two control steps (the task contract and its review).
import type { TaskContract, ValidationIssue } from "../validators";
import { parseArguments, receiptOf, turnCalls } from "./journal";
import type { CompletionCheck, JournalTurn, RunView } from "./types";

export function taskInstructions(taskVersion: number, workScale?: string): string {
  const lines = [
    "Готовый текст ответа ещё не означает выполненную задачу: выполняй исходный запрос с поздними явными изменениями пользователя, не расширяя права.",
    "Простым ответам и правкам в один шаг не нужны ни план, ни KIV; для многоэтапной работы план выбираешь и меняешь сам. Подтверждённые действия не повторяй.",
    "Перед вызовом инструментов одним коротким предложением в видимом ответе скажи, что делаешь и зачем.",
    "Успешная запись или сборка — ещё не результат: прежде чем сказать «готово», последним действием открой результат (прочитай созданный файл через project_read_file, а не командой, или посмотри страницу).",
    "Найденные сведения и сравнения источников излагай в чате, не сохраняя файлов, если об этом не просили.",
    workScale === "substantial"
      ? "Задача крупная: веди её по шагам плана и проверяй каждый законченный шаг."
      : "Задача простая: не раздувай её, сделай нужное и проверь результат.",
    "Один полезный шаг за ход, небольшие законченные части; не пиши всю реализацию в рассуждениях до первого вызова инструмента.",
    "Вопрос пользователю задавай только через zendrik_question и только им одним (уточнение — для недостающих данных, подтверждение — для нужного согласия); после ответа продолжай задачу.",
    "Рабочий план веди через zendrik_update_plan; он отделён от спецификации KIV. Для коротких ответов плана нет, пустых шагов не бывает.",
    "Согласуя план или спецификацию, сначала покажи документ и свяжи вопрос с шагом плана.",
  ];
  if (taskVersion >= 2) lines.push("Шаги плана ссылаются на id требований контракта; обновляй план при переходе к следующему шагу.");
  return lines.join("\n");
}

export const RESEARCH_GUIDANCE = [
  "Вычисленные значения приводи отдельно от их толкования. Проверка файла — не проверка научных выводов.",
  "На простые поиски и сравнения отвечай в чате, не создавая файлов.",
  "Вычислительное исследование сохраняет исходные данные, отдельный скрипт анализа, параметры, измеренные версии окружения и seed, если он есть.",
  "Данные перед анализом читай инструментами. Источник — прочитанный документ, а не фрагмент поисковой выдачи.",
  "Отмечай усечённые источники и непроверенные утверждения. Без расчёта не утверждай значимость, причинность и доверительные интервалы.",
  "Если тест не проводился, пиши «значимость не проверялась», а не «результат незначим».",
].join("\n");

export const USER_NAME_RULE = "Имя пользователя используй только там, где уместно личное обращение.";

// A check is confirmed by a successful call of its tool with its arguments
// (for a command, one that exited with 0), after the last successful call of
// a tool that may change something when the check asks for that.
function confirmed(check: CompletionCheck, turns: readonly JournalTurn[], mutationTools: ReadonlySet<string>): boolean {
  let ok = false;
  const wanted = JSON.stringify(check.arguments);
  for (const turn of turns) {
    for (const call of turnCalls(turn)) {
      const receipt = receiptOf(turn, call.id);
      if (receipt?.status !== "succeeded") continue;
      const args = parseArguments(call.arguments);
      const picked = Object.fromEntries(Object.keys(check.arguments).map((key) => [key, args[key]]));
      const exit = (receipt.data as { exitCode?: unknown } | undefined)?.exitCode;
      if (call.name === check.toolId && JSON.stringify(picked) === wanted && (check.kind !== "command" || exit === 0 || exit === undefined)) ok = true;
      else if (check.afterMutations && mutationTools.has(call.name)) ok = false;
    }
  }
  return ok;
}

// Null when there is nothing to control (no checks, or a pure plan task).
export function completionNote(run: RunView): string | null {
  const completion = run.config.completion;
  const checks = completion?.checks ?? [];
  if (checks.length === 0 || run.task?.contract?.mode === "plan") return null;
  const mutations = new Set(completion?.mutationToolIds ?? []);
  const lines = ["Контроль завершения Zendrik: итоговый ответ — предложение. Не объявляй проверку успешной без подтверждённого результата нужного инструмента."];
  let missing = 0;
  for (const check of checks) {
    const done = confirmed(check, run.journal.turns, mutations);
    if (!done) missing += 1;
    let line = `${done ? "Подтверждено" : "Не подтверждено"}: ${check.id}; инструмент ${check.toolId}; аргументы ${JSON.stringify(check.arguments)}`;
    if (check.kind === "command") line += "; нужна завершённая команда с кодом 0";
    if (check.afterMutations) line += "; после последних потенциальных изменений";
    lines.push(line);
  }
  const rejected = run.rejectedFinalAnswers ?? 0;
  if (rejected > 0 && missing > 0) {
    let line = "Итоговый ответ отклонён: выполни только недостающую проверку.";
    if (!run.task?.contract) {
      const max = completion?.maxRepairs ?? 2;
      line += ` Осталось исправлений итогового ответа: ${Math.max(0, max - rejected)} из ${max}.`;
    }
    lines.push(line);
  }
  lines.push("Если нужного инструмента нет среди объявленных, загрузи его схему через tools_load.");
  return lines.join("\n");
}

export function contractStateNote(contract: TaskContract): string {
  const lines = [`Контракт задачи: режим ${contract.mode}, объём ${contract.workScale}. Требования:`];
  for (const requirement of contract.requirements) {
    const target = requirement.acceptance?.target ? ` (${requirement.acceptance.kind}: ${requirement.acceptance.target})` : "";
    lines.push(`- ${requirement.id} [${requirement.verification}]${target}: ${requirement.description}`);
  }
  return lines.join("\n");
}

export function contractInstructions(taskVersion: number, waitAllowed: boolean, kivBound: boolean): string {
  const lines = [
    "Составь контракт задачи: ответь сразу одним объектом JSON {kind:\"task_contract\", mode, requirements, workScale, plan} без пояснений.",
    "Обычно 2–8 требований (не больше 32) со стабильными id из латиницы, цифр, _ и -; условия одного результата объединяй в его описании.",
    "Сохрани все обязательные результаты и ограничения запроса; не добавляй лишней работы.",
    "Явно названные файлы и обязательные команды проверки — отдельные требования с verification \"receipt\" и точной acceptance.target.",
    "receipt — для реальных операций и источников, answer — для объяснений и планов.",
    "mode: execute — реализация и исследование инструментами; respond — ответ без действий; plan — когда просили только план; diagnose — только причина или проверка без исправлений.",
    "Ожидаемая неудача, которую пользователь просит попробовать, остаётся требованием answer. Запрос только документа — mode plan с answer.",
  ];
  if (waitAllowed && taskVersion >= 3) {
    lines.push("Просьба ответить или закончить через 1–60 секунд: mode respond, workScale simple, одно требование answer и replyAfter {seconds, text} с готовым текстом.");
  }
  if (kivBound) lines.push("KIV привязан к чату: запрос спецификации или плана — mode plan, включая запись и открытие в KIV.");
  if (taskVersion >= 3) lines.push("Если без ответа пользователя начинать нельзя, укажи prerequisite {id, question, options, requiredAnswer} (только для mode execute).");
  return lines.join("\n");
}

export function reviewInstructions(): string {
  return [
    "Проверь результат по исходной задаче с поздними изменениями пользователя, а не по убедительности ответа. Ответь одним объектом JSON {kind:\"task_review\", decision, assessments, nextAction, plan}.",
    "По одной оценке на каждое требование контракта (по id). completed — только когда всё сделано и подтверждено.",
    "evidence — только точные id успешных относящихся к делу операций из журнала (не больше 8). Сохранённый ответ на вопрос, поиск, загрузка или перечень инструментов доказывают лишь сам этот факт.",
    "Успешный вызов инструмента сам по себе не доказывает качество. Отрицательные или неопределённые выводы исследования с источниками и ограничениями допустимы.",
    "needs_input — только когда нужен конкретный ответ или разрешение человека; blocked — только когда безопасного полезного шага нет. Иначе continue с nextAction.",
  ].join("\n");
}

export function repairNote(answer: string, issues: readonly ValidationIssue[]): string {
  const list = issues.map((issue) => `${issue.path || "/"}: ${issue.code}`).join("\n");
  return `Предыдущий ответ не прошёл проверку. Исправь его и ответь снова одним объектом JSON.\nОтвет:\n${answer}\nЗамечания:\n${list}`;
}
