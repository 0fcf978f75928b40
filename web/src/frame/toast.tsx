// Toasts: a title, the error text as the description, "destructive" for
// failures. At most 20 are kept.
import { useEffect, useState } from "react";
import { shownFailure } from "./errors/shown";

export interface Toast {
  id: number;
  title: string;
  description?: string;
  variant: "default" | "destructive";
}

const MAX_TOASTS = 20;
const SHOWN_MS = 6000;
let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<(list: Toast[]) => void>();

function publish(): void {
  for (const listener of [...listeners]) listener(toasts);
}

export function toast(input: { title: string; description?: string; variant?: "default" | "destructive" }): number {
  const id = nextId++;
  toasts = [...toasts, { id, title: input.title, description: input.description, variant: input.variant ?? "default" }].slice(-MAX_TOASTS);
  publish();
  setTimeout(() => dismissToast(id), SHOWN_MS);
  return id;
}

export function dismissToast(id: number): void {
  toasts = toasts.filter((t) => t.id !== id);
  publish();
}

export function Toaster() {
  const [list, setList] = useState(toasts);
  useEffect(() => {
    listeners.add(setList);
    // A toast raised between the first render and this subscription (the
    // start's own calls) still shows.
    setList(toasts);
    return () => void listeners.delete(setList);
  }, []);
  return (
    <div className="toaster" aria-live="polite">
      {list.map((t) => (
        <div key={t.id} className={`toast toast--${t.variant}`} role="status">
          <strong>{t.title}</strong>
          {t.description ? <p>{t.description}</p> : null}
        </div>
      ))}
    </div>
  );
}

// The text shown for a failure: its message, unless that is a raw code or a
// library's text, which become a sentence.
export function errorText(error: unknown): string {
  return shownFailure(error);
}
