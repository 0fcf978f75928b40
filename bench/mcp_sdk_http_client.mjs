// The reference of bench/mcp_http: the MCP SDK's own Client over its
// StreamableHTTPClientTransport, against a server-everything instance of its
// own in streamableHttp mode. Driven one line at a time on standard input;
// each answer is one JSON line:
//   open URL    connects the client (initialize and its notification): {"ok": true}
//   call N      N sequential callTool("echo") calls: {"samples": [ms, ...]}
//   quit        closes the client and ends
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const sdk = path.join(here, "../tests/mcp/peers/node_modules/@modelcontextprotocol/sdk/dist/esm");
const { Client } = await import(pathToFileURL(path.join(sdk, "client/index.js")));
const { StreamableHTTPClientTransport } = await import(
  pathToFileURL(path.join(sdk, "client/streamableHttp.js"))
);

let open = null;
const reply = (value) => process.stdout.write(JSON.stringify(value) + "\n");

for await (const line of createInterface({ input: process.stdin })) {
  const [command, argument] = line.trim().split(/\s+/);
  if (command === "open") {
    const client = new Client({ name: "zendrik-bench-reference", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(argument)));
    open = client;
    reply({ ok: true });
  } else if (command === "call") {
    const samples = [];
    for (let i = 0; i < Number(argument); ++i) {
      const begin = performance.now();
      await open.callTool({ name: "echo", arguments: { message: `call ${i}` } });
      samples.push(performance.now() - begin);
    }
    reply({ samples });
  } else if (command === "quit") {
    if (open) await open.close();
    break;
  }
}
