// The dock of a pending agent question: its options as radio buttons and a
// free field that is always there; "Позже" closes the dock and leaves the
// task waiting.
import { useState, type FormEvent } from "react";

export interface AgentQuestion {
  id: string;
  kind?: "confirmation" | "clarification";
  question: string;
  options?: string[];
  answer?: string | null;
}

export interface QuestionDockProps {
  question: AgentQuestion;
  onAnswer(answer: string, sourcePaths?: string[]): Promise<void>;
  onLater(): void;
  onStop?(): Promise<void>;
}

export const DOCK_TEXTS = {
  title: "Вопрос агента",
  other: "Или опишите что-то другое",
  send: "Отправить",
  sending: "Отправляется…",
  later: "Позже",
  saved: "Задача сохранена и ждёт вашего ответа.",
  stopTask: "Остановить задачу",
  answered: "Ответ получен",
  yourAnswer: "Ваш ответ",
  sendFailed: "Не удалось отправить ответ.",
  notSent: "Ответ не отправлен. Проверьте состояние задачи и повторите.",
  stopFailed: "Не удалось изменить состояние задачи.",
} as const;

export function QuestionDock({ question, onAnswer, onLater, onStop }: QuestionDockProps) {
  const [choice, setChoice] = useState<string | null>(null);
  const [free, setFree] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState<string | null>(question.answer ?? null);
  const [later, setLater] = useState(false);
  const answer = free.trim() !== "" ? free.trim() : choice;

  if (sent !== null) {
    return (
      <section className="question-dock question-dock--answered" aria-label={DOCK_TEXTS.title}>
        <div className="question-dock__title">{DOCK_TEXTS.answered}</div>
        <div className="question-dock__answer">
          {DOCK_TEXTS.yourAnswer}: {sent}
        </div>
      </section>
    );
  }
  if (later) return <div className="question-dock__later" role="status">{DOCK_TEXTS.saved}</div>;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!answer || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onAnswer(answer);
      setSent(answer);
    } catch (caught) {
      // The engine answered and refused (an error with a code): the task's
      // state decides; anything else never reached it.
      const refused = !!caught && typeof caught === "object" && typeof (caught as { code?: unknown }).code === "string";
      setError(refused ? DOCK_TEXTS.notSent : DOCK_TEXTS.sendFailed);
    } finally {
      setBusy(false);
    }
  };

  const stop = async () => {
    if (!onStop) return;
    setError(null);
    try {
      await onStop();
    } catch {
      setError(DOCK_TEXTS.stopFailed);
    }
  };

  return (
    <form className="question-dock" aria-label={DOCK_TEXTS.title} data-kind={question.kind ?? "clarification"} onSubmit={submit}>
      <div className="question-dock__title">{DOCK_TEXTS.title}</div>
      <p className="question-dock__question">{question.question}</p>
      {question.options && question.options.length > 0 ? (
        <div className="question-dock__options" role="radiogroup">
          {question.options.map((option) => (
            <label key={option} className="question-dock__option">
              <input type="radio" name={`question-${question.id}`} value={option} checked={choice === option} onChange={() => setChoice(option)} />
              {option}
            </label>
          ))}
        </div>
      ) : null}
      <textarea
        className="question-dock__free"
        aria-label={DOCK_TEXTS.other}
        placeholder={DOCK_TEXTS.other}
        value={free}
        onChange={(e) => setFree(e.currentTarget.value)}
      />
      {error ? (
        <div className="question-dock__error" role="alert">
          {error}
        </div>
      ) : null}
      <div className="question-dock__actions">
        <button type="submit" disabled={!answer || busy}>
          {busy ? DOCK_TEXTS.sending : DOCK_TEXTS.send}
        </button>
        <button
          type="button"
          onClick={() => {
            setLater(true);
            onLater();
          }}
        >
          {DOCK_TEXTS.later}
        </button>
        {onStop ? (
          <button type="button" onClick={stop}>
            {DOCK_TEXTS.stopTask}
          </button>
        ) : null}
      </div>
    </form>
  );
}
