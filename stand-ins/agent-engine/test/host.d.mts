// Types of the test host, for the web interface's page tests that route
// kernel requests to this engine.
export function tempDirectory(): string;
export function sseChunks(reply: { text?: string; reasoning?: string; toolCalls?: { id: string; name: string; arguments?: unknown }[] }): string[];
export function projectRead(method: string, payload: Record<string, unknown>): unknown;
export class TestHost {
  constructor(directory: string, onNative: (method: string, payload: Record<string, unknown>) => unknown);
  directory: string;
  natives: { method: string; nativeId: string; payload: Record<string, unknown> }[];
  start(): Promise<unknown>;
  request(payload: unknown): Promise<unknown>;
  stop(): Promise<void>;
  kill(): Promise<void>;
}
export function until<T>(predicate: () => T | Promise<T>, options?: { timeoutMs?: number; stepMs?: number }): Promise<T>;
