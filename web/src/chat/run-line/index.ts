// The line under a run with its dialogs.
export { RunLine, type RunLineProps } from "./RunLine";
export { RunLines, chatBudget, type RunLinesProps } from "./RunLines";
export { StorageDialog, type StorageDialogProps } from "./StorageDialog";
export { JobsDialog, type JobsDialogProps } from "./JobsDialog";
export type { RunAction } from "./actions";
export { useReplySlots } from "./reply-slots";
export * from "./figures";
export * from "./line";
export * from "./texts";

import { createElement, type ComponentType } from "react";
import { createRoot } from "react-dom/client";

// Places one of the components into `container` (the page tests use it).
export function mountRunLine<P extends object>(container: Element, component: ComponentType<P>, props: P) {
  const root = createRoot(container);
  root.render(createElement(component, props));
  return { update: (next: P) => root.render(createElement(component, next)), unmount: () => root.unmount() };
}
