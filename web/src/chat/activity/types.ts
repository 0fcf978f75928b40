// The activity items a reply carries (parsed from its markup) and the rows
// they are drawn as.

export interface ExecItem {
  id: string;
  // tool, command, phase, steering, progress, question, reasoning
  kind: string;
  // The tool name, or a command item's command text.
  command?: string;
  status?: string;
  target?: string;
  args?: Record<string, unknown>;
  output?: string;
  outputTruncated?: boolean;
  exitCode?: number | null;
  timedOut?: boolean;
  interrupted?: boolean;
  change?: { kind?: string; diff?: string; added?: number; removed?: number };
  // "waiting": the call waits for the user's approval; nothing ran yet.
  approval?: string;
  summary?: string;
  phase?: "contract" | "review";
  // Reasoning items: the text, an estimate of its tokens, how long it took.
  text?: string;
  tokens?: number;
  durationMs?: number;
  // Tools of other servers.
  serverLabel?: string;
  toolTitle?: string;
  [key: string]: unknown;
}

export type RowState = "live" | "done" | "failed" | "cancelled";

export interface RowSection {
  title: string;
  body: string;
}

export interface Row {
  id: string;
  // The tool kind, or command, reasoning, phase, steering, question,
  // progress, server (a tool of another server).
  kind: string;
  state: RowState;
  label: string;
  entity?: string;
  // Shown monospaced.
  detail?: string;
  error?: string;
  meta: string[];
  sections: RowSection[];
}
