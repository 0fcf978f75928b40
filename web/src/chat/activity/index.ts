// The run activity display: formatters and components.
export { ActivityRows, type ActivityRowsProps } from "./ActivityRows";
export { StatusLine, type StatusLineProps } from "./StatusLine";
export { QuestionDock, DOCK_TEXTS, type AgentQuestion, type QuestionDockProps } from "./QuestionDock";
export { FileChanges, UndoDialog, type FileChangesProps, type UndoDialogProps } from "./FileChanges";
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
