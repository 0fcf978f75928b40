// The chat view: the thread with its streaming renderer, loaded as its own
// chunk when a chat is shown.
import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { Thread, type ThreadProps } from "./Thread";

export { Markdown, safeHref } from "./Markdown";
export { EMPTY_REPLY } from "./reply";
export { parseStreaming, StreamRenderer, StreamRenderers, type ExecItem, type RenderItem } from "./stream";
export { summaryHiddenKey, summaryPlanKey } from "./SummaryPanel";
export { COMPACTION_NOTE, MODEL_SEES_FROM, Thread, type ThreadActions, type ThreadProps } from "./Thread";

// Places a thread into `element`; `update` draws new props at once (the
// caller decides how often: the chat engine draws at most every 40 ms).
export function mountThread(element: HTMLElement, props: ThreadProps): { update(next: ThreadProps): void; unmount(): void } {
  const root = createRoot(element);
  const draw = (next: ThreadProps) => flushSync(() => root.render(createElement(Thread, next)));
  draw(props);
  return { update: draw, unmount: () => root.unmount() };
}
