// An MCP server on the SDK that tries the client's side of the protocol in
// the middle of a tool call, over stdio or Streamable HTTP.
//
// Tools:
//   ask          sends the client an elicitation/create request of its own
//                (whatever the client declared) and answers with the
//                outcome: "answered: <action>" or "refused: <code> <message>".
//   interrupted  (HTTP) closes the call's event stream after its first
//                events, then answers "resumed result": the client gets it
//                only by resuming the stream with Last-Event-ID.
//
// `node asking-server.mjs stdio`, or `node asking-server.mjs http` listening
// on 127.0.0.1:$PORT at /mcp. The HTTP server keeps sessions, stores every
// event for resumption and asks clients to come back after 20 ms.
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { ElicitResultSchema, isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";

const text = (value) => ({ content: [{ type: "text", text: value }] });

function buildServer() {
  const server = new McpServer(
    { name: "asking-server", version: "1.0.0" },
    { capabilities: { logging: {} } },
  );
  server.registerTool("ask", {}, async (extra) => {
    try {
      const answer = await extra.sendRequest(
        {
          method: "elicitation/create",
          params: {
            message: "Your name?",
            requestedSchema: { type: "object", properties: { name: { type: "string" } } },
          },
        },
        ElicitResultSchema,
      );
      return text(`answered: ${answer.action}`);
    } catch (error) {
      return text(`refused: ${error.code} ${error.message}`);
    }
  });
  server.registerTool("interrupted", {}, async (extra) => {
    await extra.sendNotification({
      method: "notifications/message",
      params: { level: "info", data: "working" },
    });
    extra.closeSSEStream?.();
    return text("resumed result");
  });
  return server;
}

// Every event of the session in the order it was stored. (The SDK's
// example store orders events of one millisecond by a random suffix, so a
// replay can skip the answer stored just after the last event seen.)
class OrderedEventStore {
  events = [];
  async storeEvent(streamId, message) {
    const id = `${streamId}_${this.events.length}`;
    this.events.push({ id, streamId, message });
    return id;
  }
  async getStreamIdForEventId(id) {
    return this.events.find((event) => event.id === id)?.streamId;
  }
  async replayEventsAfter(lastEventId, { send }) {
    const at = this.events.findIndex((event) => event.id === lastEventId);
    if (at < 0) return "";
    const { streamId } = this.events[at];
    for (let i = at + 1; i < this.events.length; i++) {
      const event = this.events[i];
      if (event.streamId === streamId) await send(event.id, event.message);
    }
    return streamId;
  }
}

// A resuming GET is let through only once every request of the session has
// its answer in the event store, so that the replay carries it: the SDK can
// miss an answer stored while it is still registering the resumed stream.
function holdResumesUntilAnswered(transport) {
  const open = new Set();
  let waiting = [];
  const handle = transport.handleRequest.bind(transport);
  transport.handleRequest = (req, res, body) => {
    if (body?.method && body.id !== undefined) open.add(body.id);
    return handle(req, res, body);
  };
  const send = transport.send.bind(transport);
  transport.send = async (message, options) => {
    await send(message, options);
    if (message.method === undefined && message.id !== undefined && open.delete(message.id)) {
      if (open.size === 0) for (const wake of waiting.splice(0)) wake();
    }
  };
  transport.answered = () =>
    open.size === 0 ? Promise.resolve() : new Promise((resolve) => waiting.push(resolve));
}

if (process.argv[2] === "stdio") {
  await buildServer().connect(new StdioServerTransport());
} else {
  const transports = new Map();
  const http = createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = chunks.length > 0 ? JSON.parse(Buffer.concat(chunks).toString()) : undefined;
    let transport = transports.get(req.headers["mcp-session-id"]);
    if (!transport) {
      if (req.method !== "POST" || !isInitializeRequest(body)) {
        res.writeHead(404).end();
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        eventStore: new OrderedEventStore(),
        retryInterval: 20,
        onsessioninitialized: (id) => transports.set(id, transport),
      });
      holdResumesUntilAnswered(transport);
      await buildServer().connect(transport);
    }
    if (req.method === "GET" && req.headers["last-event-id"]) await transport.answered();
    // The SDK primes a stream for resumption (an event with an id and the
    // retry interval) and lets a tool close it only for clients of a later
    // protocol revision; this server does so for every client.
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      if (req.rawHeaders[i].toLowerCase() === "mcp-protocol-version")
        req.rawHeaders[i + 1] = "2025-11-25";
    }
    await transport.handleRequest(req, res, body);
  });
  http.listen(Number(process.env.PORT), "127.0.0.1");
}
