// What the chat tells the mascot's director, and the scene it answers.

export type TikkuMode = "always" | "working" | "off";

// One tool or command execution of the running reply.
export interface TikkuExec {
  kind: string;
  id: string;
  // "inProgress", "completed", or anything else for a failure.
  status: string;
  // The tool name, or a command item's command text.
  command?: string;
  target?: string;
  output?: string;
  cwd?: string;
  input?: Record<string, unknown>;
}

export interface TikkuChat {
  mode: TikkuMode;
  chatId: string;
  // The chat has no messages.
  empty: boolean;
  projectPath?: string;
  // The project's root folder holds no files (unknown: undefined).
  projectEmpty?: boolean;
  streaming: boolean;
  // "loading" while the engine loads the model.
  phaseStage?: string | null;
  // The reply's answer text has begun.
  bodyStarted: boolean;
  execs: readonly TikkuExec[];
  awaiting: boolean;
  awaitingKind?: "permission" | "review" | null;
  lastFailed: boolean;
  modelId?: string;
  // Once-only moments already had (kept in local storage by the caller).
  introShown?: boolean;
  projectHinted?: boolean;
}

// The composer's signals, each with the moment it came.
export interface TikkuSignals {
  typingAt?: number;
  dragging?: boolean;
  attached?: { count: number; at: number };
  cancelAt?: number;
  poke?: { at: number; reaction: string };
}

export interface SceneAction {
  type: string;
  dir?: "up-left" | "down-left" | "left" | "right";
  outcome?: "ok" | "failed";
}

export interface Scene {
  // A new key restarts the figure's animation.
  key: string;
  visible: boolean;
  expression: string;
  cloud?: "loose" | "dense" | "split" | "stretch" | "assemble";
  action?: SceneAction;
  entrance?: "peek" | "center" | "eyes";
  exit?: "sink" | "periphery" | "center" | "face-last";
  // The caption as shown in Russian; `captionKey` and `captionValues` give
  // the same text through the translation table.
  caption?: string;
  captionKey?: string;
  captionValues?: Record<string, string | number>;
  captionKind?: "status" | "bubble";
  working: boolean;
  interactive: boolean;
  essential: boolean;
  look?: [number, number];
  spot?: { seed: number; near: "field" | "any" };
}
