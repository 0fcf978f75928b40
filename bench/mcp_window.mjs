// MCP tool calls through the interface's MCP layer in the real window
// (WebKitWebDriver): the product's own layer chunk starts server-everything
// over stdio and makes sequential `echo` calls, each timed in the page from
// the call to its answer (command channel, native client, server and back).
// The reference is the MCP SDK's `Client.callTool` from Node
// (bench/mcp_sdk_client.mjs) on its own server-everything run by the same
// node. Blocks of 50 calls alternate between the two, 500 calls a side.
// Target: p50 ≤ 1.5 × the reference. WebKit's page clock ticks in whole
// milliseconds, so the mean per call (a block's time over its calls) is
// printed beside the quantiles.
//
//   tests/support/with-display.sh -- node bench/mcp_window.mjs [program] [--calls N]
//
// program: build/bench/src/zendrik-desktop unless given (any build with
// the --automation switch).
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { builtModulePath } from "../e2e/support/page-module.mjs";
import { makeHome, startSession, waitFor } from "../e2e/webdriver.mjs";
import { startWindowManager } from "../e2e/x11.mjs";
import { latency, measuring, target } from "./support/figures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const calls = Number(option("--calls")) || 500;
const positional = process.argv.slice(2).filter((a, i, all) => !a.startsWith("--") && all[i - 1] !== "--calls");
const program = path.resolve(positional[0] ?? path.join(here, "../build/bench/src/zendrik-desktop"));
const server = path.join(here, "../tests/mcp/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
const BLOCK = 50;
const TARGET = 1.5;
const WAIT_MS = 120000;

if (!existsSync(program)) {
  console.error(`no program at ${program}`);
  process.exit(2);
}
if (!existsSync(server)) {
  console.error("the npm peers are missing: run scripts/setup");
  process.exit(2);
}
measuring(program);

// The SDK client, one JSON answer per command line.
function startReference() {
  const child = spawn(process.execPath, [path.join(here, "mcp_sdk_client.mjs")], { stdio: ["pipe", "pipe", "inherit"] });
  const answers = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ask = async (line) => {
    child.stdin.write(line + "\n");
    const { value, done } = await answers.next();
    if (done) throw new Error(`the SDK client ended at "${line}"`);
    return JSON.parse(value);
  };
  const stop = async () => {
    child.stdin.end("quit\n");
    if (child.exitCode === null) await new Promise((resolve) => child.once("exit", resolve));
  };
  return { ask, stop };
}

// The page's side, installed once as window.__mcpBench.
const PAGE_SIDE = `
  const [modulePath, node, server] = arguments;
  return import(modulePath).then(async ({ McpLayer }) => {
    const layer = new McpLayer(window.zendrikDesktop);
    await layer.start({ id: "everything", transport: "stdio", command: node, args: [server, "stdio"], env: null, cwd: null, framing: "ndjson", enabled: true });
    const state = layer.state("everything");
    if (state.status !== "running") throw new Error("server-everything did not start: " + state.error);
    const binding = state.binding;
    let n = 0;
    window.__mcpBench = {
      calls: async (count) => {
        const samples = [];
        const begin = performance.now();
        for (let i = 0; i < count; i++) {
          const t0 = performance.now();
          const answer = await layer.call("everything", "echo", { message: "call " + (n += 1) }, { connectionBinding: binding });
          samples.push(performance.now() - t0);
          if (!JSON.stringify(answer).includes("Echo: call " + n)) throw new Error("echo answered " + JSON.stringify(answer).slice(0, 200));
        }
        return { samples, total: performance.now() - begin };
      },
      stop: () => layer.stop("everything"),
    };
    return true;
  });`;

const home = makeHome("zendrik-bench-mcp-");
const stopWm = await startWindowManager();
const app = await startSession({ binary: program, env: { ...home.env, NO_AT_BRIDGE: "1", SHELL: "/bin/sh" }, log: (t) => process.env.ZENDRIK_E2E_VERBOSE && console.log(t) });
const reference = startReference();
let failed = false;
try {
  const { session } = app;
  await waitFor(() => session.execute("return Boolean(window.zendrikDesktop);"), { what: "the page's bridge", timeoutMs: WAIT_MS });
  await session.execute(PAGE_SIDE, ["/" + builtModulePath("src/chat/mcp/index.ts"), process.execPath, server], WAIT_MS);
  await reference.ask("open");
  // Warm-up, not counted.
  await session.execute("return window.__mcpBench.calls(arguments[0]);", [BLOCK], WAIT_MS);
  await reference.ask(`call ${BLOCK}`);

  const product = [];
  const referenceSamples = [];
  let productTotal = 0;
  for (let done = 0; done < calls; done += BLOCK) {
    const count = Math.min(BLOCK, calls - done);
    const block = await session.execute("return window.__mcpBench.calls(arguments[0]);", [count], WAIT_MS);
    product.push(...block.samples);
    productTotal += block.total;
    referenceSamples.push(...(await reference.ask(`call ${count}`)).samples);
  }
  await session.execute("return window.__mcpBench.stop().then(() => true);", [], WAIT_MS);

  const ours = latency(product);
  const ref = latency(referenceSamples);
  const ratio = ours.p50 / ref.p50;
  console.log(`mcp_window: ${calls} sequential echo calls a side, blocks of ${BLOCK} alternated after one block not counted; ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(2)}`);
  const refMean = referenceSamples.reduce((a, b) => a + b, 0) / referenceSamples.length;
  console.log(`  interface layer  p50 ${ours.p50.toFixed(3)} ms  p99 ${ours.p99.toFixed(3)} ms  mean ${(productTotal / product.length).toFixed(3)} ms`);
  console.log(`  SDK callTool     p50 ${ref.p50.toFixed(3)} ms  p99 ${ref.p99.toFixed(3)} ms  mean ${refMean.toFixed(3)} ms`);
  target("echo call via the MCP layer, p50 ratio to SDK callTool", `${ratio.toFixed(2)} x`, `<= ${TARGET} x`, ratio <= TARGET, { ours, reference: ref });
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await reference.stop().catch(() => undefined);
  await app.stop();
  await stopWm();
  home.remove();
}
process.exit(failed ? 1 : 0);
