// The model-call client in chromium against the OpenAI-compatible stand-in:
// (a) a 200 KB reply in 5,000 SSE events streamed through the client,
//     against a bare `fetch` reader that splits the same stream into lines
//     in the same page; targets: total ≤ 1.3 ×, first delta ≤ 5 ms later,
//     no long task over 50 ms;
// (b) context fitting of 400 messages (2 MiB) against `JSON.stringify` of
//     the same messages; target ≤ 3 ×.
// Both sides run in the same page, alternated, in the same run.
//
//   npm --prefix web run build && node bench/model_stream.mjs [--rounds N]
import { spawn } from "node:child_process";
import path from "node:path";
import { builtModulePath } from "../e2e/support/page-module.mjs";
import { launch, root, serve, webDir } from "./interface_support.mjs";
import { latency, target } from "./support/figures.mjs";

const rounds = Number(process.argv[process.argv.indexOf("--rounds") + 1]) || 21;
const EVENTS = 5000;
const PIECE = "x".repeat(40); // 5,000 × 40 = 200 KB of text

// p50 and p99 (nearest rank) of `values`.
function sides(values) {
  const { p50, p99 } = latency(values);
  return { p50, p99 };
}

async function startProvider(origin) {
  const child = spawn(process.execPath, [path.join(root, "stand-ins/openai-compatible/server.mjs"), "--plain", "--cors", origin], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const ports = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(JSON.parse(text.split("\n")[0]));
    });
    child.once("exit", () => reject(new Error("the stand-in ended")));
  });
  return { base: `http://127.0.0.1:${ports.http}`, control: `http://127.0.0.1:${ports.control}`, child };
}

const chunk = (delta, finish = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });
const reply = { events: [...Array.from({ length: EVENTS }, () => chunk({ content: PIECE })), chunk({}, "stop")] };

const server = await serve(path.join(webDir, "dist"));
const provider = await startProvider(server.origin);
const browser = await launch();
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`${server.origin}/index.html`);
  await page.evaluate(async (url) => {
    window.__modelCall = await import(url);
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: "longtask", buffered: false });
  }, `${server.origin}/${builtModulePath("src/models/call/index.ts")}`);

  const stream = { client: [], reference: [], clientFirst: [], referenceFirst: [], longest: [] };
  for (let round = 0; round < rounds; round++) {
    await fetch(`${provider.control}/script`, {
      method: "POST",
      body: JSON.stringify({ path: "/v1/chat/completions", mode: "sequence", answers: [reply, reply] }),
    });
    const order = round % 2 === 0 ? ["reference", "client"] : ["client", "reference"];
    for (const side of order) {
      const measured = await page.evaluate(
        async ([which, base]) => {
          const body = JSON.stringify({ model: "m", messages: [{ role: "user", content: "hi" }], stream: true });
          window.__longTasks.length = 0;
          const t0 = performance.now();
          let first = -1;
          let chars = 0;
          if (which === "reference") {
            const response = await fetch(`${base}/v1/chat/completions`, { method: "POST", headers: { "Content-Type": "application/json" }, body });
            const reader = response.body.getReader();
            const decoder = new TextDecoder();
            let buffer = "";
            for (;;) {
              const { value, done } = await reader.read();
              if (done) break;
              buffer += decoder.decode(value, { stream: true });
              const lines = buffer.split("\n");
              buffer = lines.pop();
              for (const line of lines) {
                if (!line.startsWith("data: ") || line === "data: [DONE]") continue;
                if (first < 0) first = performance.now() - t0;
                chars += line.length;
              }
            }
          } else {
            const m = window.__modelCall;
            const settings = m.defaultSettings();
            const result = await m.modelStep(
              {
                settings,
                provider: "lmstudio",
                model: "m",
                endpoint: { base: `${base}/v1`, headers: {}, agent: false, loopbackProxy: false },
                key: null,
                messages: [{ role: "user", content: "hi" }],
                contextSize: 32768,
                onDelta: () => {
                  if (first < 0) first = performance.now() - t0;
                },
              },
              { fetch: (...a) => fetch(...a), clock: m.systemClock, adjustments: new m.AdjustmentStore() },
            );
            chars = result.text.length;
          }
          const total = performance.now() - t0;
          await new Promise((r) => setTimeout(r, 0));
          return { total, first, chars, longest: Math.max(0, ...window.__longTasks) };
        },
        [side, provider.base],
      );
      if (measured.chars < EVENTS * PIECE.length) throw new Error(`${side} read only ${measured.chars} characters`);
      stream[side].push(measured.total);
      stream[`${side}First`].push(measured.first);
      if (side === "client") stream.longest.push(measured.longest);
    }
  }

  const fitting = await page.evaluate((count) => {
    const m = window.__modelCall;
    const messages = [];
    for (let i = 0; i < 400; i++) messages.push({ role: i % 2 === 0 ? "user" : "assistant", content: `${i} `.padEnd(5240, i % 3 === 0 ? "я" : "a") });
    const fit = [];
    const json = [];
    let sink = 0;
    const sides = [
      () => {
        const t0 = performance.now();
        sink += JSON.stringify(messages).length;
        json.push(performance.now() - t0);
      },
      () => {
        const t0 = performance.now();
        sink += m.fitContext({ messages, tools: [], local: false, contextSize: 2_000_000, maxOutput: 4096 }).budget.promptTokens;
        fit.push(performance.now() - t0);
      },
    ];
    for (let r = 0; r < count; r++) {
      if (r % 2 === 0) sides.forEach((run) => run());
      else [...sides].reverse().forEach((run) => run());
    }
    if (sink <= 0) throw new Error("nothing measured");
    return { fit, json, bytes: new TextEncoder().encode(JSON.stringify(messages)).length };
  }, rounds);

  const line = (name, values) => `${name} p50 ${sides(values).p50.toFixed(2)} ms, p99 ${sides(values).p99.toFixed(2)} ms`;
  const client = sides(stream.client);
  const reference = sides(stream.reference);
  const clientFirst = sides(stream.clientFirst);
  const referenceFirst = sides(stream.referenceFirst);
  const firstGap = clientFirst.p50 - referenceFirst.p50;
  const longest = Math.max(...stream.longest);
  console.log(`stream of ${EVENTS} events, ${rounds} rounds each side`);
  console.log(`  ${line("client total", stream.client)}; ${line("reference total", stream.reference)}`);
  const streamRatio = client.p50 / reference.p50;
  target("(a) 200 KB stream, total p50 ratio to a bare fetch reader", `${streamRatio.toFixed(2)} x`, "<= 1.3 x", client.p50 <= 1.3 * reference.p50, { ours: client, reference });
  console.log(`  ${line("client first delta", stream.clientFirst)}; ${line("reference first line", stream.referenceFirst)}`);
  target("(a) first delta, p50 later than the bare reader's first line", `${firstGap >= 0 ? "+" : ""}${firstGap.toFixed(2)} ms`, "<= +5 ms", firstGap <= 5, {
    ours: clientFirst,
    reference: referenceFirst,
  });
  // Its p50/p99 are those of each round's longest long task.
  target("(a) longest long task during the stream", `${longest.toFixed(1)} ms`, "<= 50 ms", longest <= 50, { ours: sides(stream.longest) });
  const fit = sides(fitting.fit);
  const json = sides(fitting.json);
  const jsonP50 = Math.max(json.p50, 0.01);
  console.log(`fitting 400 messages (${(fitting.bytes / 1048576).toFixed(2)} MiB), ${rounds} rounds`);
  console.log(`  ${line("fitContext", fitting.fit)}; ${line("JSON.stringify", fitting.json)}`);
  target("(b) fitting 400 messages, p50 ratio to JSON.stringify", `${(fit.p50 / jsonP50).toFixed(2)} x`, "<= 3 x", fit.p50 <= 3 * jsonP50, { ours: fit, reference: json });
} finally {
  await browser.close();
  await server.stop();
  if (provider.child.exitCode === null) {
    provider.child.kill("SIGTERM");
    await new Promise((r) => provider.child.once("exit", r));
  }
}
