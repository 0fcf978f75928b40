// The run activity display: formatters and components.
import "./texts";
export { ActivityRows, type ActivityRowsProps } from "./ActivityRows";
export { StatusLine, type StatusLineProps } from "./StatusLine";
export { QuestionDock, DOCK_TEXTS, type AgentQuestion, type QuestionDockProps } from "./QuestionDock";
export { FileChanges, UndoDialog, type FileChangesProps, type UndoDialogProps } from "./FileChanges";
export { MessageContext, type MessageContextProps } from "./MessageContext";
export { MaterialCards, MATERIAL_TEXTS, WORKBENCH_OPEN, openMaterial, type MaterialCardsProps } from "./MaterialCards";
export { replyMaterials, MATERIAL_SERVICES, type Material } from "./materials";
export * from "./context";
export * from "./files";
export * from "./groups";
export * from "./phases";
export * from "./plural";
export * from "./result";
export * from "./rows";
export * from "./status";
export * from "./tools";
export * from "./types";

import { createElement, type ComponentType } from "react";
import { createRoot } from "react-dom/client";

export interface MountedActivity<P> {
  update(props: P): void;
  unmount(): void;
}

// Places one of the components into `container` (the page tests use it).
export function mountActivity<P extends object>(container: Element, component: ComponentType<P>, props: P): MountedActivity<P> {
  const root = createRoot(container);
  root.render(createElement(component, props));
  return {
    update: (next) => root.render(createElement(component, next)),
    unmount: () => root.unmount(),
  };
}
