// A result action of one run: the command and its fields go to the engine
// with the run's id (the chat engine's `resultAction` bound to the reply).
import type { ResultCommand } from "../engine/result-actions";

export type RunAction = (command: ResultCommand, fields?: Record<string, unknown>) => Promise<unknown>;
