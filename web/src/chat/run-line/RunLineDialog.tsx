// The frame both dialogs of the run line share: a modal box over a
// backdrop, its title, its content and a closing button. A click on the
// backdrop or Escape closes it too.
import type { ReactNode } from "react";

export interface RunLineDialogProps {
  title: string;
  className: string;
  closeText: string;
  onClose(): void;
  children: ReactNode;
}

export function RunLineDialog({ title, className, closeText, onClose, children }: RunLineDialogProps) {
  return (
    <div className="chat-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className={`chat-dialog run-line-dialog ${className}`}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.stopPropagation();
          onClose();
        }}
      >
        <h2>{title}</h2>
        {children}
        <div className="run-line-dialog__actions">
          <button type="button" autoFocus onClick={onClose}>
            {closeText}
          </button>
        </div>
      </div>
    </div>
  );
}
