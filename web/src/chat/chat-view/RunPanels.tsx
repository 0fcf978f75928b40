// The run's docks and dialogs around the open chat's composer: the dock of
// a question the run waits on (it takes the composer's place until it is
// answered or put off with "Позже"), the bar of a task paused at its limits
// with the budget dialog that continues it, and the file changes of every
// reply whose run kept a file checkpoint, placed at the end of that reply.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { checkpointOf, FileChanges, QuestionDock } from "../activity";
import { BudgetDialog, type ReachedLimit } from "../budget";
import type { ChatEngine } from "../engine";
import { presetBudget, type ExecutionBudget } from "../execution-budget";
import { readChatPreferences } from "../sessions/preferences";
import { splitModelId } from "../../models/providers";
import type { ChatMessage } from "../messages";
import { RunReports } from "../reports/RunReports";
import { RUN_PANEL_TEXTS, runQuestion, budgetPause, type BudgetPause, type RunQuestion } from "./run-state";
import "./RunPanels.css";

export interface RunPanelsProps {
  engine: ChatEngine;
  account: string;
  chatId: string;
  // The composer: shown unless a question takes its place.
  children: ReactNode;
}

// The budget the chat's tasks run with (its own, else the preset) and
// whether its model is GigaChat's (four times the HTTP attempts). No
// connection keeps rouble accounting, so no spend limit is offered.
function chatBudget(account: string, chatId: string): { budget: ExecutionBudget; gigachat: boolean } {
  const prefs = readChatPreferences(account, chatId);
  const gigachat = prefs.modelId !== null && splitModelId(prefs.modelId).provider === "gigachat";
  return { budget: prefs.executionBudget ?? presetBudget("normal-v2", gigachat), gigachat };
}

// An engine refusal as the dock tells it apart from an unreachable engine:
// an error with a code.
const refusal = (text: string) => Object.assign(new Error(text), { code: "refused" });

// Sends the answer and settles once the run took it (its question closed)
// or the turn ended; rejects when the engine refused it or the question
// is still open afterwards.
function answerQuestion(engine: ChatEngine, asked: RunQuestion, answer: string, taken: Promise<void>): Promise<void> {
  const turn = engine.send(answer, { answerQuestionId: asked.question.id });
  // A refusal is decided before the turn starts.
  if (!engine.state.isStreaming) {
    const text = engine.state.error;
    return turn.then(() => {
      throw refusal(text ?? "");
    });
  }
  return Promise.race([taken, turn]).then(() => {
    if (!engine.state.isStreaming && runQuestion(engine.state.messages)?.question.id === asked.question.id) throw refusal(engine.state.error ?? "");
  });
}

interface QuestionPanelProps {
  engine: ChatEngine;
  asked: RunQuestion;
  // While an answer is on its way the dock stays, whatever the run shows.
  onSending(sending: boolean): void;
  children: ReactNode;
}

function QuestionPanel({ engine, asked, onSending, children }: QuestionPanelProps) {
  const [later, setLater] = useState(false);
  const taken = useRef<(() => void) | null>(null);
  const open = runQuestion(engine.state.messages)?.question.id === asked.question.id;
  // The run moved past the question: the answer in flight was taken.
  useEffect(() => {
    if (!open) taken.current?.();
  });
  const answer = (text: string) => {
    const promise = new Promise<void>((resolve) => (taken.current = resolve));
    onSending(true);
    return answerQuestion(engine, asked, text, promise).finally(() => onSending(false));
  };
  return (
    <>
      <QuestionDock
        question={asked.question}
        onAnswer={answer}
        onLater={() => setLater(true)}
        onStop={async () => {
          if (!(await engine.endRun())) throw refusal(engine.state.error ?? "");
        }}
      />
      {later ? children : null}
    </>
  );
}

function BudgetPanel({ engine, paused, props }: { engine: ChatEngine; paused: BudgetPause; props: RunPanelsProps }) {
  const [open, setOpen] = useState(false);
  const reached: ReachedLimit[] = paused.limit ? [paused.limit] : [];
  // The dialog closes once the continuation is under way; the turn itself
  // streams into the reply.
  const resume = async (budget: ExecutionBudget) => {
    void engine.resume(paused.messageId, budget);
    if (!engine.state.isStreaming) throw refusal(engine.state.error ?? "");
  };
  return (
    <div className="run-panels__budget" role="status">
      <span>{RUN_PANEL_TEXTS.budgetReached}</span>
      <button type="button" onClick={() => setOpen(true)}>
        {RUN_PANEL_TEXTS.continueTask}
      </button>
      {open ? (
        <BudgetDialog
          mode="continue"
          {...chatBudget(props.account, props.chatId)}
          roubles={false}
          reached={reached}
          onSave={resume}
          onClose={() => setOpen(false)}
        />
      ) : null}
    </div>
  );
}

// One slot per reply with file changes, kept at the end of the reply's
// article (the thread draws the article; the slot is moved back in when the
// article is drawn anew).
function useReplySlots(ids: readonly string[]): Map<string, HTMLElement> {
  const slots = useRef(new Map<string, HTMLElement>());
  for (const id of ids) {
    if (!slots.current.has(id)) {
      const slot = document.createElement("div");
      slot.className = "run-panels__files";
      slots.current.set(id, slot);
    }
  }
  useLayoutEffect(() => {
    for (const [id, slot] of slots.current) {
      const article = document.getElementById(`chat-message-${id}`);
      if (!ids.includes(id)) {
        slot.remove();
        slots.current.delete(id);
      } else if (article && slot.parentElement !== article) article.append(slot);
    }
  });
  return slots.current;
}

function FilePanels({ engine, messages, streamingId }: { engine: ChatEngine; messages: readonly ChatMessage[]; streamingId: string | null }) {
  const replies = messages.flatMap((m) => {
    if (m.role !== "assistant" || m.id === streamingId) return [];
    const checkpoint = checkpointOf((m.agentRun as { fileCheckpoint?: unknown } | undefined)?.fileCheckpoint);
    return checkpoint && checkpoint.files.length > 0 ? [{ id: m.id, checkpoint }] : [];
  });
  const slots = useReplySlots(replies.map((r) => r.id));
  return (
    <>
      {replies.map(({ id, checkpoint }) =>
        createPortal(
          <FileChanges
            checkpoint={checkpoint}
            onUndo={async () => {
              const before = engine.state.error;
              await engine.undoFiles(id);
              if (engine.state.error && engine.state.error !== before) throw new Error(engine.state.error);
              const after = engine.state.messages.find((m) => m.id === id);
              return { fileCheckpoint: (after?.role === "assistant" ? (after.agentRun as { fileCheckpoint?: unknown }) : undefined)?.fileCheckpoint };
            }}
          />,
          slots.get(id)!,
          id,
        ),
      )}
    </>
  );
}

export function RunPanels(props: RunPanelsProps) {
  const { engine, children } = props;
  const state = engine.state;
  const [sending, setSending] = useState<RunQuestion | null>(null);
  const asked = sending ?? (state.isStreaming ? null : runQuestion(state.messages));
  const paused = state.isStreaming ? null : budgetPause(state.messages);
  return (
    <>
      <FilePanels engine={engine} messages={state.messages} streamingId={state.streamingId} />
      <RunReports messages={state.messages} streamingId={state.streamingId} />
      {paused ? <BudgetPanel key={paused.messageId} engine={engine} paused={paused} props={props} /> : null}
      {asked ? (
        <QuestionPanel key={asked.question.id} engine={engine} asked={asked} onSending={(on) => setSending(on ? asked : null)}>
          {children}
        </QuestionPanel>
      ) : (
        children
      )}
    </>
  );
}

