// The reference of bench/mcp_stdio: the MCP SDK's own Client over its
// StdioClientTransport, against its own instance of server-everything.
// Driven one line at a time on standard input; each answer is one JSON line:
//   node        the node program that runs the servers: {"node": path}
//   start       a client connects (spawn + initialize) and closes: {"ms": n}
//   open        connects the client the list requests use: {"ok": true}
//   list N      N sequential listTools() calls: {"samples": [ms, ...]}
//   call N      N sequential callTool("echo") calls: {"samples": [ms, ...]}
//   parallel N K  N callTool("echo") calls, K in flight: {"ms": total}
//   quit        closes the open client and ends
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const peers = path.join(here, "../tests/mcp/peers/node_modules/@modelcontextprotocol");
const { Client } = await import(pathToFileURL(path.join(peers, "sdk/dist/esm/client/index.js")));
const { StdioClientTransport } = await import(pathToFileURL(path.join(peers, "sdk/dist/esm/client/stdio.js")));
const server = path.join(peers, "server-everything/dist/index.js");

function connect() {
  const client = new Client({ name: "zendrik-bench-reference", version: "1.0.0" });
  // The server gets this process's environment and folder, which the
  // benchmark sets to what its own servers get.
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [server, "stdio"],
    env: { ...process.env },
    cwd: process.cwd(),
    stderr: "pipe",
  });
  return { client, transport };
}

let open = null;
const reply = (value) => process.stdout.write(JSON.stringify(value) + "\n");

for await (const line of createInterface({ input: process.stdin })) {
  const [command, count] = line.trim().split(/\s+/);
  if (command === "node") {
    reply({ node: process.execPath });
  } else if (command === "start") {
    const { client, transport } = connect();
    const begin = performance.now();
    await client.connect(transport);
    const ms = performance.now() - begin;
    // Drain the server's standard error as our client does.
    transport.stderr?.resume();
    await client.close();
    reply({ ms });
  } else if (command === "open") {
    const { client, transport } = connect();
    await client.connect(transport);
    transport.stderr?.resume();
    open = client;
    reply({ ok: true });
  } else if (command === "list") {
    const samples = [];
    for (let i = 0; i < Number(count); ++i) {
      const begin = performance.now();
      await open.listTools();
      samples.push(performance.now() - begin);
    }
    reply({ samples });
  } else if (command === "call") {
    const samples = [];
    for (let i = 0; i < Number(count); ++i) {
      const begin = performance.now();
      await open.callTool({ name: "echo", arguments: { message: `call ${i}` } });
      samples.push(performance.now() - begin);
    }
    reply({ samples });
  } else if (command === "parallel") {
    const inFlight = Number(line.trim().split(/\s+/)[2]);
    let next = 0;
    const worker = async () => {
      while (next < Number(count)) {
        const i = next++;
        await open.callTool({ name: "echo", arguments: { message: `call ${i}` } });
      }
    };
    const begin = performance.now();
    await Promise.all(Array.from({ length: inFlight }, worker));
    reply({ ms: performance.now() - begin });
  } else if (command === "quit") {
    if (open) await open.close();
    break;
  }
}
