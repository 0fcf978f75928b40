// The short notices of the workspace (save and export failures, sync
// conflicts): at most three, newest first. A notice with the key of one
// already shown replaces it and moves to the front.
export interface Notice {
  id: string;
  kind: string;
  title: string;
  text: string;
  key: string;
  at: number;
}

export interface NoticeInput {
  kind: string;
  title: string;
  text: string;
  key?: string;
}

export const NOTICES_KEPT = 3;

type Listener = (notices: readonly Notice[]) => void;

let shown: readonly Notice[] = [];
let counter = 0;
const listeners = new Set<Listener>();

// The list with `notice` in front: the one with its key dropped, the oldest
// past the limit dropped.
export function withNotice(list: readonly Notice[], notice: Notice): Notice[] {
  return [notice, ...list.filter((n) => n.key !== notice.key)].slice(0, NOTICES_KEPT);
}

function set(next: readonly Notice[]): void {
  if (next === shown) return;
  shown = next;
  for (const listener of [...listeners]) listener(shown);
}

export function publishNotice(input: NoticeInput): Notice {
  counter += 1;
  const id = `notice-${counter}`;
  const notice: Notice = { id, kind: input.kind, title: input.title, text: input.text, key: input.key ?? id, at: Date.now() };
  set(withNotice(shown, notice));
  return notice;
}

export function dismissNoticeById(id: string): void {
  if (shown.some((n) => n.id === id)) set(shown.filter((n) => n.id !== id));
}

export function withdrawNotice(key: string): void {
  if (shown.some((n) => n.key === key)) set(shown.filter((n) => n.key !== key));
}

export const currentNotices = (): readonly Notice[] => shown;

export function subscribeNotices(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
