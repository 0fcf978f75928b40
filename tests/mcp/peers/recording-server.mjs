// An MCP server over stdio, built on the SDK, that writes down what reached
// it: every tools/call (request id, tool name, arguments, as they came on
// the wire, before the SDK checks them) and the end of every `sleep`, one
// JSON per line appended to the file named by RECORDING_LOG.
//
// Tools: echo {text}, sleep {ms}, fail (a JSON-RPC error with a
// 5,000-character message), big {bytes}.
import { appendFileSync } from "node:fs";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

const logPath = process.env.RECORDING_LOG;
function record(entry) {
  if (logPath) appendFileSync(logPath, JSON.stringify(entry) + "\n");
}

const server = new McpServer({ name: "recording-server", version: "1.0.0" });
const text = (value) => ({ content: [{ type: "text", text: value }] });

server.registerTool("echo", { inputSchema: { text: z.string() } }, async ({ text: value }) =>
  text(value),
);
server.registerTool("sleep", { inputSchema: { ms: z.number() } }, async ({ ms }, extra) => {
  await new Promise((resolve) => setTimeout(resolve, ms));
  record({ event: "sleep-end", id: extra.requestId, ms });
  return text(`slept ${ms}`);
});
server.registerTool("big", { inputSchema: { bytes: z.number() } }, async ({ bytes }) =>
  text("b".repeat(bytes)),
);

const transport = new StdioServerTransport();
await server.connect(transport);
const handle = transport.onmessage;
transport.onmessage = (message, extra) => {
  if (message.method === "tools/call") {
    const params = message.params ?? {};
    record({ event: "call", id: message.id, name: params.name, arguments: params.arguments });
    if (params.name === "fail") {
      transport.send({
        jsonrpc: "2.0",
        id: message.id,
        error: { code: -32000, message: "f".repeat(5000) },
      });
      return;
    }
  }
  handle(message, extra);
};
