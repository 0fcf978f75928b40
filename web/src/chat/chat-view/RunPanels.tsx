// The run's docks and dialogs around the open chat's composer: the dock of
// a question the run waits on (it takes the composer's place until it is
// answered or put off with "Позже"), the file changes of every reply whose
// run kept a file checkpoint, and the line under every run (with the
// continuation of a task paused at its limits), placed at the end of that
// reply.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { checkpointOf, FileChanges, QuestionDock } from "../activity";
import type { ChatEngine } from "../engine";
import type { ChatMessage } from "../messages";
import { RunReports } from "../reports/RunReports";
import { RunLines, useReplySlots } from "../run-line";
import { rezivHistoryCheck } from "./history-check";
import { runQuestion, type RunQuestion } from "./run-state";
import "./RunPanels.css";

export interface RunPanelsProps {
  engine: ChatEngine;
  account: string;
  chatId: string;
  // The composer: shown unless a question takes its place.
  children: ReactNode;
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

function FilePanels({ engine, messages, streamingId }: { engine: ChatEngine; messages: readonly ChatMessage[]; streamingId: string | null }) {
  const replies = messages.flatMap((m) => {
    if (m.role !== "assistant" || m.id === streamingId) return [];
    const checkpoint = checkpointOf((m.agentRun as { fileCheckpoint?: unknown } | undefined)?.fileCheckpoint);
    return checkpoint && checkpoint.files.length > 0 ? [{ id: m.id, checkpoint }] : [];
  });
  const slots = useReplySlots(
    replies.map((r) => r.id),
    "run-panels__files",
  );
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
  return (
    <>
      <FilePanels engine={engine} messages={state.messages} streamingId={state.streamingId} />
      <RunLines engine={engine} account={props.account} chatId={props.chatId} historyCheck={rezivHistoryCheck(engine, props.chatId)} />
      <RunReports messages={state.messages} streamingId={state.streamingId} />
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

