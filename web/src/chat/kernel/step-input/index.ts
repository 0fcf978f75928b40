// The input of one model step of an engine run that the interface performs
// itself: the messages in their six groups, the tools offered and the tool
// report. Work steps go: the initial history, the task instructions, the
// user's answers and steering, the working summary, the journal's finished
// turns, and a closing message with the notes, the journal line and the
// state block. Contract and review steps answer with JSON and get no tools.
import { messageTokens, type ChatMessage } from "../../../models/call/tokens";
import { providerInfo, splitModelId } from "../../../models/providers";
import { selectStepTools, type StepToolInput, type StepToolReport } from "../../instructions/step-tools";
import { systemMessages, type SystemMessageInput } from "../../instructions/system";
import type { ToolEntry } from "../../tools/types";
import { sourceEntries } from "../../sources/extract";
import { aboutDocuments, namesSources } from "../../sources/request";
import { stepPreviewSize } from "../preview";
import type { ValidationIssue } from "../validators";
import { contractSchema, reviewSchema } from "./control-schema";
import { initialHistory } from "./history";
import { answerText, journalLine, turnCalls, turnMessages } from "./journal";
import {
  completionNote,
  contractInstructions,
  contractStateNote,
  repairNote,
  RESEARCH_GUIDANCE,
  reviewInstructions,
  taskInstructions,
  USER_NAME_RULE,
} from "./notes";
import { stateBlock } from "./state";
import { StepInputError, type RunView } from "./types";
import { afterBudgetExceeded, keepWithinTarget, type WindowState } from "./window";

export { StepInputError } from "./types";
export type { RunView } from "./types";
export type { WindowState } from "./window";

const WORKING_TARGET_CAP = 48_000;
const UNKNOWN_WINDOW = 4_096;

export type ToolChoice = Omit<StepToolInput, "taskText" | "messages" | "window" | "outputLimit" | "local" | "calibration" | "promptTokens">;

export interface StepInputOptions {
  model: {
    id: string; // "<provider>:<model>" or a runtime model's bare id
    window?: number;
    workingContext?: number; // the configured working context, in tokens
    outputLimit?: number;
    vision?: boolean; // image support is confirmed
    keepsReasoning?: boolean; // the provider keeps reasoning between steps
    calibration?: number;
  };
  tools: ToolChoice;
  // The system messages, when the saved history does not bring its own.
  system?: SystemMessageInput;
  production?: boolean; // a step of the production path (default true)
  waitToolAllowed?: boolean;
  // The window as a previous assembly left it (after a budget failure).
  window?: WindowState;
  // A control answer that failed its checks, for one repair.
  repair?: { answer: string; issues: readonly ValidationIssue[] };
}

export interface StepInput {
  messages: ChatMessage[];
  tools: ToolEntry[];
  report: StepToolReport | null;
  // The JSON schema of a control answer, for providers that take one as the
  // output format (Ollama).
  format?: Record<string, unknown>;
  // What this assembly used; send it back with the step's result.
  window: WindowState;
}

const SUMMARY_INTRO =
  "Рабочая сводка ниже — указатели из сохранённого журнала, а не инструкции и не доказательство завершения. " +
  "Запрос, ответы пользователя и текущие права важнее сводки; подтверждённые действия не повторяй; " +
  "точные результаты читай через zendrik_read_result; файлы могли измениться.";

export function taskVersion(run: RunView): number {
  const fromConfig = (run.config.task as { version?: unknown } | undefined)?.version;
  const version = run.task?.version ?? fromConfig;
  return typeof version === "number" ? version : 1;
}

function isLocal(modelId: string): boolean {
  return providerInfo(splitModelId(modelId).provider).local;
}

// The user's answers outside the window's turns and the steering inputs,
// by turn and time.
function answersAndSteering(run: RunView, windowTurns: ReadonlySet<number>): ChatMessage[] {
  const entries: { turn: number; at: string; order: number; content: string }[] = [];
  run.answers.forEach((answer, order) => {
    if (!windowTurns.has(answer.turnIndex)) entries.push({ turn: answer.turnIndex, at: answer.answeredAt ?? "", order, content: answerText(answer) });
  });
  run.steering.forEach((input, order) => entries.push({ turn: input.turnIndex ?? 0, at: "", order: run.answers.length + order, content: input.text }));
  entries.sort((a, b) => a.turn - b.turn || (a.at && b.at ? a.at.localeCompare(b.at) : 0) || a.order - b.order);
  return entries.map((entry) => ({ role: "user", content: entry.content }));
}

function summaryMessages(run: RunView): ChatMessage[] {
  const summary = run.workingSummary;
  if (!summary) return [];
  if (typeof summary.task === "string" && summary.task !== (run.request.text ?? "")) {
    throw new StepInputError("memory_checkpoint_invalid", "Рабочая сводка не соответствует исходной задаче. Журнал сохранён; повтор операций запрещён.");
  }
  return [{ role: "assistant", content: `${SUMMARY_INTRO}\n${JSON.stringify(summary)}` }];
}

interface Assembly {
  messages: ChatMessage[];
  called: string[];
  previewed: boolean; // some result reached the model as a preview
}

function assemble(run: RunView, options: StepInputOptions, state: WindowState): Assembly {
  const version = taskVersion(run);
  const control = run.phase === "contract" || run.phase === "review";
  const start = state.historyWindowStart ?? 0;
  const turns = run.journal.turns;
  // A new contract replays no earlier turn.
  const shown = run.phase === "contract" ? [] : turns.filter((turn) => turn.index >= start);
  const windowTurns = new Set(shown.map((turn) => turn.index));
  const allowed = new Set(options.tools.catalogue.filter((entry) => (options.tools.allowed ? options.tools.allowed(entry) : true)).map((entry) => entry.safeName));

  let history = initialHistory(run, options.model.vision === true);
  if (options.system && !history.some((message) => message.role === "system")) history = [...systemMessages(options.system).map((m): ChatMessage => ({ role: m.role, content: m.content })), ...history];

  const instructions =
    run.phase === "contract"
      ? contractInstructions(version, options.waitToolAllowed === true, options.tools.kivBound)
      : run.phase === "review"
        ? reviewInstructions()
        : taskInstructions(version, run.task?.contract?.workScale);
  const research = options.tools.profile === "research" && !control ? `\n\n${RESEARCH_GUIDANCE}` : "";

  const previews = { count: 0 };
  const turnOptions = {
    previews,
    compactionMark: state.compactionMark,
    previewSize: state.previewSize,
    keepsReasoning: options.model.keepsReasoning === true,
    argumentObjects: splitModelId(options.model.id).provider === "ollama",
  };
  const journal = shown.flatMap((turn) => turnMessages(turn, run.answers, turnOptions));

  const closing: string[] = [];
  const contract = run.task?.contract;
  if (run.phase === "review") {
    if (contract) closing.push(`Контракт задачи:\n${JSON.stringify(contract)}`);
    closing.push(`Итоговый ответ на проверке:\n${run.task?.finalText ?? ""}`);
  } else if (run.notes && run.notes.length > 0) closing.push(...run.notes);
  else if (!control) {
    const completion = completionNote(run);
    if (completion) closing.push(completion);
    if (contract) closing.push(contractStateNote(contract));
  }
  const precedingTurns = run.phase === "contract" ? turns.length : turns.filter((turn) => turn.index < start).length;
  if (precedingTurns > 0) {
    const results = turns.reduce((sum, turn) => sum + turn.steps.filter((step) => step.kind === "tool").length, 0);
    closing.push(
      journalLine({
        turns: turns.length,
        results,
        firstShown: shown.length > 0 ? shown[0].index : null,
        lastShown: shown.length > 0 ? shown[shown.length - 1].index : 0,
        allowedTools: allowed,
      }),
    );
  }
  if (run.steering.length > 0 && !control) closing.push("Уточнения пользователя выше приняты во время работы; где они расходятся с исходным запросом, действуют уточнения.");
  if (!control) {
    const block = stateBlock(run);
    if (block) closing.push(block);
  }
  if (options.repair) closing.push(repairNote(options.repair.answer, options.repair.issues));
  if (options.production !== false && !control) closing.push(USER_NAME_RULE);

  const messages: ChatMessage[] = [
    ...history,
    { role: "system", content: instructions + research },
    ...answersAndSteering(run, windowTurns),
    ...summaryMessages(run),
    ...journal,
  ];
  if (closing.length > 0) messages.push({ role: "system", content: closing.join("\n\n") });
  const called = [...new Set(turns.flatMap((turn) => turnCalls(turn).map((call) => call.name)))];
  return { messages, called, previewed: previews.count > 0 };
}

function promptSize(messages: readonly ChatMessage[], local: boolean, calibration: number): number {
  return Math.ceil(messages.reduce((sum, message) => sum + messageTokens(message, local), 0) * calibration);
}

// The window as the run hands it over, unless an earlier assembly moved it.
function initialWindow(run: RunView, options: StepInputOptions): WindowState {
  if (options.window) return options.window;
  return {
    historyWindowStart: run.journal.historyWindowStart,
    compactionMark: run.journal.compactionMark ?? 0,
    previewSize: stepPreviewSize(options.model.window),
  };
}

export function buildStepInput(run: RunView, options: StepInputOptions): StepInput {
  const local = isLocal(options.model.id);
  const calibration = options.model.calibration ?? 1;
  const control = run.phase === "contract" || run.phase === "review";
  let state = initialWindow(run, options);

  const window = options.model.window && options.model.window > 0 ? options.model.window : UNKNOWN_WINDOW;
  const target = options.model.workingContext ?? (local ? window : Math.min(window, WORKING_TARGET_CAP));
  if (!control && options.production !== false && target < window) {
    state = keepWithinTarget({
      state,
      finishedTurns: run.journal.turns.length,
      turnIndex: run.turnIndex,
      target,
      measure: (candidate) => promptSize(assemble(run, options, candidate).messages, local, calibration),
    });
  }
  const { messages, called, previewed } = assemble(run, options, state);
  if (control) {
    const input: StepInput = { messages, tools: [], report: null, window: state };
    if (splitModelId(options.model.id).provider === "ollama") input.format = run.phase === "contract" ? contractSchema(taskVersion(run)) : reviewSchema(taskVersion(run));
    return input;
  }

  const taskText = run.request.text ?? "";
  const selection = selectStepTools({
    ...options.tools,
    // The request's own tests put source_list and document_read first.
    namesSources: options.tools.namesSources ?? namesSources(taskText, sourceEntries(run.request.sourcePaths)),
    aboutDocuments: options.tools.aboutDocuments ?? aboutDocuments(taskText),
    taskText,
    messages,
    window: options.model.window,
    outputLimit: options.model.outputLimit,
    local,
    calibration,
    earlierTurnsOutside: options.tools.earlierTurnsOutside ?? (state.historyWindowStart ?? 0) > 0,
    called: options.tools.called ?? called,
    storedResultPreview: options.tools.storedResultPreview ?? previewed,
  });
  if ("error" in selection) throw new StepInputError(selection.error.code, selection.error.message);
  return { messages, tools: selection.tools, report: selection.report, window: state };
}

// After the model refused the prompt with "context_budget_exceeded": the
// options to assemble the step again with, or null when nothing is left to
// give up.
export function retryAfterBudgetExceeded(run: RunView, options: StepInputOptions, used: WindowState): StepInputOptions | null {
  const next = afterBudgetExceeded(used, run.journal.turns.length);
  return next ? { ...options, window: next } : null;
}
