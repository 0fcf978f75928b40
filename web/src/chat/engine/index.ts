// The chat engine: one per open chat and per side chat.
export { createChatEngine, type ChatEngine, type ChatEngineDeps, type EngineModel, type EngineState, type ReplyEvent, type SendOptions } from "./engine";
export { isContinuation } from "./continuation";
export { ENGINE_TEXTS } from "./texts";
export type { ResultCommand } from "./result-actions";
