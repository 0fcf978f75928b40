// The editor of a user turn ("Изменить"): the turn's text in a field above
// the composer; sending it replaces the turn and everything after it.
// Enter sends, Shift+Enter breaks the line, Escape leaves the edit.
import { useEffect, useRef, useState } from "react";
import type { UserMessage } from "../messages";
import { THREAD_TEXTS } from "./ThreadActions";

export interface EditDockProps {
  message: UserMessage;
  busy: boolean;
  onSend(text: string): void;
  onCancel(): void;
}

export function EditDock({ message, busy, onSend, onCancel }: EditDockProps) {
  const [text, setText] = useState(message.userInput ?? message.content);
  const composing = useRef(false);
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const element = field.current;
    if (!element) return;
    element.focus();
    element.setSelectionRange(element.value.length, element.value.length);
  }, [message.id]);
  const send = () => {
    if (!busy && text.trim() !== "") onSend(text);
  };
  return (
    <section className="chat-edit" aria-label={THREAD_TEXTS.editTitle}>
      <header className="chat-edit__title">{THREAD_TEXTS.editTitle}</header>
      <textarea
        ref={field}
        className="chat-edit__field"
        aria-label={THREAD_TEXTS.editTitle}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => (composing.current = false)}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            onCancel();
          } else if (event.key === "Enter" && !event.shiftKey && !composing.current && !event.nativeEvent.isComposing) {
            event.preventDefault();
            send();
          }
        }}
      />
      <p className="chat-edit__note">{THREAD_TEXTS.editNote}</p>
      <div className="chat-edit__actions">
        <button type="button" onClick={onCancel}>
          {THREAD_TEXTS.editCancel}
        </button>
        <button type="button" className="button--primary" disabled={busy || text.trim() === ""} onClick={send}>
          {THREAD_TEXTS.editSend}
        </button>
      </div>
    </section>
  );
}
