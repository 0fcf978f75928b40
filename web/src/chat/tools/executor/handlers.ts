// The handler registry: the code that performs a tool call, keyed by the
// safe name the model sees. Tool modules plug their handlers in; calls of
// MCP servers go to one MCP handler, which reads the route it is given.
import type { FileChange, ToolRoute } from "../types";

export interface KernelScope {
  accountId: string;
  workspaceId: string;
}

// One media item of a result: base64 data and its type.
export interface MediaResult {
  mimeType: string;
  data: string;
}

// What a handler answers. `data` is the text the model reads; an `error`
// says the call ran and ended in a failure whose effect the handler knows.
export interface HandlerResult {
  data?: string;
  media?: MediaResult[];
  change?: FileChange;
  error?: { code?: string; message: string };
}

// The engine's file bridges (WriteFile, ReadFile, ReadSource,
// ReadResearchFile), as the kernel client hands them over; opaque here.
export type FileBridges = Readonly<Record<string, unknown>>;

export interface HandlerContext {
  signal: AbortSignal;
  runId: string;
  operationId: string;
  chatId: string;
  scope: KernelScope;
  bridges: FileBridges;
  route: ToolRoute;
  // The one-time permit of an approved command.
  permit?: unknown;
}

export type ToolHandler = (args: Record<string, unknown>, context: HandlerContext) => Promise<HandlerResult>;

// A failure a handler or bridge raises on purpose. `noEffect` declares that
// nothing was changed; `billingUnknown` that a paid research request may
// have been charged although no answer came.
export class ToolError extends Error {
  readonly code: string;
  readonly noEffect: boolean;
  readonly billingUnknown: boolean;

  constructor(code: string, message: string, options: { noEffect?: boolean; billingUnknown?: boolean } = {}) {
    super(message);
    this.name = "ToolError";
    this.code = code;
    this.noEffect = options.noEffect ?? false;
    this.billingUnknown = options.billingUnknown ?? false;
  }
}

export class HandlerRegistry {
  private readonly handlers = new Map<string, ToolHandler>();
  private mcpHandler: ToolHandler | null = null;

  // Plugs a handler in under a safe name; the returned function takes it
  // out again (only if it is still the one registered).
  register(safeName: string, handler: ToolHandler): () => void {
    this.handlers.set(safeName, handler);
    return () => {
      if (this.handlers.get(safeName) === handler) this.handlers.delete(safeName);
    };
  }

  setMcpHandler(handler: ToolHandler | null): void {
    this.mcpHandler = handler;
  }

  // The handler for a call: the one registered under its name, else the MCP
  // handler for a route of a server the interface does not serve itself.
  handlerFor(route: ToolRoute, builtIn: boolean): ToolHandler | null {
    return this.handlers.get(route.id) ?? (builtIn ? null : this.mcpHandler);
  }
}

// The registry the application's tool modules plug into.
export const toolHandlers = new HandlerRegistry();

// Built-in servers are the interface's own "zendrik-…" servers.
export function isBuiltInServer(serverId: string): boolean {
  return serverId.startsWith("zendrik-");
}
