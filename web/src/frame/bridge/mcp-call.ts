// `mcpCallTool`: the tool call carries its request context; aborting the
// caller's signal first asks the native side to cancel that very call, then
// rejects the call with the signal's reason.
import type { JsonValue, McpRequestContext } from "../../bridge/records";
import type { BridgeContext } from "./rows";

export interface McpCallOptions {
  signal?: AbortSignal;
  scope?: JsonValue;
  chatId?: JsonValue;
  runId?: JsonValue;
  operationId?: JsonValue;
  connectionBinding?: JsonValue;
  timeoutMs?: number | null;
}

export function makeMcpCallTool(ctx: BridgeContext) {
  return (id: string, name: string, args?: JsonValue, options: McpCallOptions = {}): Promise<unknown> => {
    const { signal, scope, chatId, runId, operationId, connectionBinding, timeoutMs } = options;
    const context: { [key: string]: JsonValue } = {};
    const put = (key: string, value: JsonValue | undefined) => {
      if (value !== undefined) context[key] = value;
    };
    put("scope", scope);
    put("chatId", chatId);
    put("runId", runId);
    put("operationId", operationId);
    put("connectionBinding", connectionBinding);
    if (timeoutMs !== undefined && timeoutMs !== null) context.timeoutMs = timeoutMs;
    // Sent as given: the native reader refuses a context with missing or
    // unknown fields.
    const request = context as unknown as McpRequestContext;
    if (signal?.aborted) return Promise.reject(signal.reason);
    const call = ctx.invoke("mcp_call_tool", { id, name, arguments: args ?? {}, context: request });
    if (!signal) return call;
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        const cancel = ctx.invoke("mcp_cancel_request", { id, context: request });
        void cancel.catch(() => {}).then(() => reject(signal.reason));
      };
      signal.addEventListener("abort", onAbort, { once: true });
      call.then(
        (value) => {
          signal.removeEventListener("abort", onAbort);
          resolve(value);
        },
        (error: unknown) => {
          signal.removeEventListener("abort", onAbort);
          reject(error);
        },
      );
    });
  };
}
