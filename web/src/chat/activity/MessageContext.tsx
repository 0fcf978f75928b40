// The attachments shown on a draft or a sent user message, as chips: image
// thumbnails, file cards that open the file, text cards that expand (or, on
// a draft, move into the composer) and console captures with their count.
import { useState } from "react";
import type { Attachment } from "../messages";
import { CONTEXT_TEXTS, contextChips, type ContextChip } from "./context";

export interface MessageContextProps {
  attachments: Attachment[];
  // A draft offers "Убрать" on every chip and moves text into the composer.
  draft?: boolean;
  onRemove?(id: string): void;
  onMoveToComposer?(id: string, text: string): void;
  onOpenFile?(path: string): void;
}

function TextChip({ chip, text, draft, onMove }: { chip: ContextChip & { kind: "text" }; text: string; draft: boolean; onMove?(): void }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="context-chip context-chip--text">
      <span>{chip.name}</span>
      {draft && onMove ? (
        <button type="button" onClick={onMove}>
          {CONTEXT_TEXTS.toComposer}
        </button>
      ) : (
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
          {CONTEXT_TEXTS.showContent}
        </button>
      )}
      {open ? (
        <span className="context-chip__content">
          <span className="context-chip__size">{chip.size}</span>
          <pre>{text}</pre>
        </span>
      ) : null}
    </span>
  );
}

function ImageChip({ chip }: { chip: ContextChip & { kind: "image" } }) {
  const [failed, setFailed] = useState(!chip.src);
  return failed ? (
    <span className="context-chip context-chip--image">{CONTEXT_TEXTS.imageFailed}</span>
  ) : (
    <img className="context-chip context-chip--image" src={chip.src} alt={chip.name} onError={() => setFailed(true)} />
  );
}

export function MessageContext({ attachments, draft = false, onRemove, onMoveToComposer, onOpenFile }: MessageContextProps) {
  if (attachments.length === 0) return null;
  const byId = new Map(attachments.map((a) => [a.id, a]));
  return (
    <div className="message-context" aria-label={CONTEXT_TEXTS.title}>
      {contextChips(attachments).map((chip) => (
        <span key={chip.id} className="message-context__item" data-kind={chip.kind}>
          {chip.kind === "image" ? <ImageChip chip={chip} /> : null}
          {chip.kind === "file" ? (
            <button type="button" className="context-chip context-chip--file" disabled={!chip.path || !onOpenFile} onClick={() => chip.path && onOpenFile?.(chip.path)}>
              {chip.name}
            </button>
          ) : null}
          {chip.kind === "text" ? (
            <TextChip
              chip={chip}
              text={byId.get(chip.id)?.content ?? ""}
              draft={draft}
              onMove={onMoveToComposer ? () => onMoveToComposer(chip.id, byId.get(chip.id)?.content ?? "") : undefined}
            />
          ) : null}
          {chip.kind === "console" ? (
            <span className="context-chip context-chip--console">
              {CONTEXT_TEXTS.console} · {chip.label}: {chip.count}
            </span>
          ) : null}
          {draft && onRemove ? (
            <button type="button" className="message-context__remove" onClick={() => onRemove(chip.id)}>
              {CONTEXT_TEXTS.remove}
            </button>
          ) : null}
        </span>
      ))}
    </div>
  );
}
