// A streamed reply through the chat engine and the chat thread in Chromium:
// 200 KB of text in 5,000 deltas with 300 activity items (each started and
// then finished) and reasoning, fed by a fake kernel stream on 40 ms frames
// into the engine, which merges them into the reply and draws the thread
// as it does in the app (at most every 40 ms). The reference is the same
// deltas appended to a bare <pre> on the same frames, measured in the same
// page, alternated round by round. Targets (guesses):
// main-thread time at most 3 × the reference's, no task over 50 ms, the
// first token painted at most 50 ms after the reference's.
// Then the engine path as the window runs it (text only): 2,000 deltas
// through the engine's coalescing into the run's output events, followed by
// the real kernel client with Events into the chat engine and the thread;
// the first text painted after the model's first delta (p50 ≤ 50 ms, p99 ≤
// 100 ms) and the longest task or draw (≤ 50 ms), against the same text put
// into the thread at once.
//
//   node bench/chat_stream.mjs [--rounds N] [--engine-rounds N]
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { launch, webDir } from "./interface_support.mjs";
import { target } from "./support/figures.mjs";
import { streamDeltasScript } from "./support/stream_deltas.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 3;
// The engine path's rounds: each gives one first-text sample.
const engineRounds = Number(option("--engine-rounds")) || 20;

// The chat engine, the chat view and the markup writer, bundled as the interface's build
// would (production React).
const esbuild = createRequire(path.join(webDir, "package.json"))("esbuild");
const out = mkdtempSync(path.join(os.tmpdir(), "zendrik-chat-stream-"));
await esbuild.build({
  stdin: {
    contents: `export { mountThread } from "./src/chat/view/index"; export { AssistantMarkupWriter } from "./src/chat/markup/write"; export { createChatEngine } from "./src/chat/engine/index"; export { createKernelClient } from "./src/chat/kernel/client"; export { OutputDeltas } from "../stand-ins/agent-engine/lib/deltas.mjs";`,
    resolveDir: webDir,
    loader: "ts",
  },
  outfile: path.join(out, "view.js"),
  bundle: true,
  format: "iife",
  globalName: "chatView",
  platform: "browser",
  target: "es2022",
  jsx: "automatic",
  minify: true,
  define: { "process.env.NODE_ENV": '"production"' },
  // The engine's run journal takes its ids from node:crypto; in the page the
  // Web Crypto object gives the same randomUUID.
  plugins: [
    {
      name: "web-crypto",
      setup(build) {
        build.onResolve({ filter: /^node:crypto$/ }, () => ({ path: "crypto", namespace: "web-crypto" }));
        build.onLoad({ filter: /.*/, namespace: "web-crypto" }, () => ({ contents: "export default globalThis.crypto;", loader: "js" }));
      },
    },
  ],
  logLevel: "error",
});
const bundle = readFileSync(path.join(out, "view.js"), "utf8");
rmSync(out, { recursive: true, force: true });

const DELTAS = 5000;
const ITEMS = 300;
const TEXT_BYTES = 200_000;
const PER_FRAME = 25;
const FRAME_MS = 40;
// The engine path streams text only (activity comes with snapshots there).
const ENGINE_DELTAS = 2000;

const browser = await launch();
let failed = false;
try {
  const page = await (await browser.newContext()).newPage();
  if (process.env.ZENDRIK_BENCH_DEBUG) {
    page.on("crash", () => console.log("page crashed"));
    page.on("pageerror", (e) => console.log("page error", e));
    page.on("console", (m) => console.log("console", m.text()));
  }
  await page.setContent('<!doctype html><meta charset="utf-8"><title>bench</title><div id="host"></div>');
  await page.addScriptTag({ content: bundle });
  await page.addScriptTag({ content: streamDeltasScript });
  // The chat engine's seams that both streams share: no store, no model
  // input beyond the text, the chat on screen.
  await page.addScriptTag({
    content: `window.chatEngineDeps = (fields) => ({
      chatId: "chat", accountId: "acc", storageKey: "bench", bridge: { agentKernelRequest: () => null }, store: { write: async () => true },
      model: () => ({ id: "api:m", provider: "api", tools: true }), systemMessages: () => [], composeApiText: ({ text }) => text,
      materializeOriginals: async (attachments) => attachments, notify: () => {}, onScreen: () => true, ...fields });`,
  });
  const result = await page.evaluate(
    async ({ rounds, DELTAS, ITEMS, TEXT_BYTES, PER_FRAME, FRAME_MS }) => {
      const { mountThread, AssistantMarkupWriter, createChatEngine } = window.chatView;
      // The deltas: reasoning first, then Markdown text with an item started
      // every 16 deltas and finished 8 deltas later.
      const deltas = window.streamDeltas(new AssistantMarkupWriter(), { DELTAS, ITEMS, TEXT_BYTES });
      const size = (text) => new TextEncoder().encode(text).length;

      const host = document.getElementById("host");
      const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const sleepUntil = (at) => new Promise((r) => setTimeout(r, Math.max(0, at - performance.now())));
      const longTasks = [];
      new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ entryTypes: ["longtask"] });

      // Runs one stream: `start` prepares the view, `apply(content, delta)`
      // draws one frame's deltas. Answers each frame's main-thread work and
      // the time from the stream's start to the first token on screen.
      async function stream(start, apply, finish) {
        host.replaceChildren();
        start();
        await nextFrame();
        const frames = [];
        let content = "";
        let firstPaint = 0;
        const t0 = performance.now();
        for (let i = 0, frame = 0; i < deltas.length; i += PER_FRAME, frame += 1) {
          await sleepUntil(t0 + frame * FRAME_MS);
          const chunk = deltas.slice(i, i + PER_FRAME).join("");
          content += chunk;
          const w0 = performance.now();
          apply(content, chunk);
          void document.body.offsetHeight;
          frames.push(performance.now() - w0);
          if (frame === 0) {
            await nextFrame();
            firstPaint = performance.now() - t0;
          }
        }
        finish(content);
        await nextFrame();
        return { frames, firstPaint };
      }

      const pre = () => {
        let el = null;
        return stream(
          () => {
            el = document.createElement("pre");
            host.append(el);
          },
          (_content, chunk) => el.append(chunk),
          () => {},
        );
      };
      // The engine path: the fake kernel stream hands the engine the reply's
      // markup so far after every delta, one frame's deltas at a time; the
      // engine draws the thread through its store writer. A frame's work is
      // the engine's merging plus any draw that happened in that frame.
      const clock = {
        now: () => performance.now(),
        sleep: (ms, signal) =>
          new Promise((resolve, reject) => {
            if (signal?.aborted) return reject(signal.reason);
            const timer = setTimeout(resolve, ms);
            signal?.addEventListener("abort", () => (clearTimeout(timer), reject(signal.reason)), { once: true });
          }),
      };
      const thread = async () => {
        host.replaceChildren();
        const frames = [];
        let frame = 0;
        let firstDrawn = false;
        let firstPaint = 0;
        let t0 = 0;
        let view = null;
        let engine = null;
        const props = () => ({
          messages: engine.state.messages,
          streamingId: engine.state.streamingId,
          account: "acc",
          chatId: "chat",
          onEdit() {},
          onFeedback() {},
          onFork() {},
          onRetry() {},
          onRetryWithLimit() {},
        });
        const draw = () => {
          if (!view) return;
          const w0 = performance.now();
          view.update(props());
          void document.body.offsetHeight;
          frames[frame] = (frames[frame] ?? 0) + (performance.now() - w0);
          // The first token is painted in the frame after its draw.
          if (!firstDrawn && engine.state.messages.at(-1)?.content) {
            firstDrawn = true;
            void nextFrame().then(() => (firstPaint = performance.now() - t0));
          }
        };
        const kernel = {
          async stream(_input, _signal, meta) {
            let content = "";
            t0 = performance.now();
            for (let i = 0; i < deltas.length; i += PER_FRAME, frame += 1) {
              await sleepUntil(t0 + frame * FRAME_MS);
              const w0 = performance.now();
              for (const delta of deltas.slice(i, i + PER_FRAME)) {
                content += delta;
                meta.onModelOutput(content);
              }
              frames[frame] = (frames[frame] ?? 0) + (performance.now() - w0);
            }
            return { runId: "run-1", cancelled: false, text: "" };
          },
          steerChat: async () => undefined,
          pauseChat: async () => undefined,
          cancelChat: async () => undefined,
          requestsFor: () => ({}),
        };
        engine = createChatEngine(
          window.chatEngineDeps({
            clock,
            kernel,
            kernelInput: () => ({ accountId: "acc", chatId: "chat", provider: "api", registry: [], internetForbidden: false, config: {}, permission: {}, execution: {}, binding: {} }),
            draw,
          }),
        );
        view = mountThread(host, props());
        await nextFrame();
        await engine.send("Сделай задачу");
        while (frames.length < frame) frames.push(0);
        await sleepUntil(performance.now() + 2 * FRAME_MS);
        await nextFrame();
        view.unmount();
        return { frames: frames.map((w) => w ?? 0), firstPaint };
      };

      const reference = { frames: [], total: [], first: [] };
      const subject = { frames: [], total: [], first: [], longest: [] };
      for (let r = 0; r < rounds; r += 1) {
        const a = await pre();
        reference.frames.push(...a.frames);
        reference.total.push(a.frames.reduce((s, v) => s + v, 0));
        reference.first.push(a.firstPaint);
        longTasks.length = 0;
        const b = await thread();
        subject.frames.push(...b.frames);
        subject.total.push(b.frames.reduce((s, v) => s + v, 0));
        subject.first.push(b.firstPaint);
        subject.longest.push(Math.max(0, ...longTasks, ...b.frames));
        subject.worstFrame = Math.max(subject.worstFrame ?? 0, ...b.frames);
        subject.worstAt = b.frames.indexOf(Math.max(...b.frames));
        subject.frameCount = b.frames.length;
        subject.worstTask = Math.max(subject.worstTask ?? 0, ...longTasks);
      }
      const bytes = size(deltas.join(""));
      return { reference, subject, bytes, deltas: deltas.length };
    },
    { rounds, DELTAS, ITEMS, TEXT_BYTES, PER_FRAME, FRAME_MS },
  );
  // Not nearest rank: the sample at floor(p% of the count), so that the
  // figures stay comparable with earlier runs.
  const pct = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((values.length * p) / 100))];
  const quantiles = (values) => ({ p50: pct(values, 50), p99: pct(values, 99) });
  const { reference: ref, subject: sub } = result;
  const total = (side) => pct(side.total, 50);
  const ratio = total(sub) / total(ref);
  const longest = Math.max(...sub.longest);
  const firstDelay = pct(sub.first, 50) - pct(ref.first, 50);
  const judged = (met) => {
    if (!met) failed = true;
  };
  console.log(`chat stream through the chat engine: ${result.deltas} deltas, ${result.bytes} bytes, ${ITEMS} activity items, ${PER_FRAME} deltas per ${FRAME_MS} ms frame, ${rounds} rounds`);
  console.log(`  frame work: thread p50 ${pct(sub.frames, 50).toFixed(2)} ms p99 ${pct(sub.frames, 99).toFixed(2)} ms; <pre> p50 ${pct(ref.frames, 50).toFixed(2)} ms p99 ${pct(ref.frames, 99).toFixed(2)} ms`);
  console.log(`  main-thread time per stream: thread ${total(sub).toFixed(1)} ms, <pre> ${total(ref).toFixed(1)} ms`);
  judged(
    target("main-thread time per stream, p50 ratio to a bare <pre>", `${ratio.toFixed(2)} x`, "<= 3 x", ratio <= 3, {
      ours: quantiles(sub.total),
      reference: quantiles(ref.total),
    }),
  );
  console.log(
    `  longest task: ${longest.toFixed(1)} ms (longest frame ${sub.worstFrame.toFixed(1)} ms, last round's at frame ${sub.worstAt} of ${sub.frameCount}, longest task seen ${sub.worstTask.toFixed(1)} ms)`,
  );
  // Its p50/p99 are those of each round's longest task or frame.
  judged(target("longest task or frame of the thread", `${longest.toFixed(1)} ms`, "<= 50 ms", longest <= 50, { ours: quantiles(sub.longest) }));
  console.log(`  first token painted: thread p50 ${pct(sub.first, 50).toFixed(1)} ms, <pre> p50 ${pct(ref.first, 50).toFixed(1)} ms`);
  judged(
    target("first token painted, p50 later than a bare <pre>", `${firstDelay >= 0 ? "+" : ""}${firstDelay.toFixed(1)} ms`, "<= +50 ms", firstDelay <= 50, {
      ours: quantiles(sub.first),
      reference: quantiles(ref.first),
    }),
  );

  // The engine path as the window runs it: the model's 2,000 text deltas go
  // through the engine's own coalescing (OutputDeltas, 40 ms) into the run's
  // events; the real kernel client follows them with Events and projects
  // the run into the chat engine, which draws the thread. Only the host's
  // channel is replaced by a call in the page. Measured: from the model's
  // first delta to its text painted in the thread, and the longest task or
  // draw while the deltas stream; the reference is the same text put into
  // the same thread at once, from the change to its paint.
  const live = await page.evaluate(
    async ({ rounds, DELTAS, PER_FRAME, FRAME_MS }) => {
      const { mountThread, createChatEngine, createKernelClient, OutputDeltas } = window.chatView;
      const words = "Это ответ модели с **выделением**, `кодом` и обычными словами для потока ".split(" ");
      const deltas = Array.from({ length: DELTAS }, (_, i) => `${words[i % words.length]} ${i % 40 === 39 ? "\n\n" : ""}`);
      const host = document.getElementById("host");
      const nextPaint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const sleepUntil = (at) => new Promise((r) => setTimeout(r, Math.max(0, at - performance.now())));
      const longTasks = [];
      new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ entryTypes: ["longtask"] });
      const scope = { accountId: "acc", workspaceId: "desktop" };
      // Resolves at the first paint after the thread shows reply text.
      const textPainted = () =>
        new Promise((resolve) => {
          const seen = () => [...host.querySelectorAll(".chat-message--assistant .markdown")].some((node) => node.textContent.trim() !== "");
          const observer = new MutationObserver(() => {
            if (!seen()) return;
            observer.disconnect();
            void nextPaint().then(() => resolve(performance.now()));
          });
          observer.observe(host, { subtree: true, childList: true, characterData: true });
        });

      async function round(atOnce) {
        host.replaceChildren();
        const run = { id: "run-1", chatId: "chat", scope, state: "running", revision: 1, stepCount: 0, turns: [], steering: [], execution: { executor: "background-v1", modelState: "waiting_first" } };
        const journal = { sequence: 0, events: [] };
        const record = { internal: journal };
        const change = (fields) => Object.assign(run, fields, { revision: run.revision + 1 });
        // The engine's answers, as the host would relay them.
        const invoke = async (payload) => {
          switch (payload.command) {
            case "Start":
            case "Snapshot":
              return structuredClone(run);
            case "Events":
              return { events: journal.events.filter((e) => e.sequence > payload.afterSequence), sequence: journal.sequence };
            case "Work":
              return { work: [] };
            default:
              return {};
          }
        };
        let ids = 0;
        const kernel = createKernelClient({ invoke, executorId: "bench", newId: () => `id-${(ids += 1)}`, status: async () => ({ engine: "zendrik-kernel-v1", available: true, background: true }), execute: async () => ({ status: "succeeded" }) });
        let view = null;
        let engine = null;
        let longestDraw = 0;
        const props = () => ({ messages: engine.state.messages, streamingId: engine.state.streamingId, account: "acc", chatId: "chat", onEdit() {}, onFeedback() {}, onFork() {}, onRetry() {}, onRetryWithLimit() {} });
        engine = createChatEngine(window.chatEngineDeps({
          clock: { now: () => performance.now(), sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)) },
          kernel,
          kernelInput: () => ({
            accountId: "acc", chatId: "chat", provider: "api", registry: [], internetForbidden: false,
            config: { text: "Сделай задачу", modelId: "m", permissionMode: "auto", maxSteps: null, executionBudget: { version: 2 } },
            permission: { mode: "auto", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false },
            execution: { internetForbidden: false }, binding: { model: "m", provider: "api" },
          }),
          draw: () => {
            if (!view) return;
            const w0 = performance.now();
            view.update(props());
            void document.body.offsetHeight;
            longestDraw = Math.max(longestDraw, performance.now() - w0);
          },
        }));
        view = mountThread(host, props());
        await nextPaint();
        const text = deltas.join("");
        const sent = engine.send("Сделай задачу");
        // The client follows the run once it has seen it streaming.
        await sleepUntil(performance.now() + 300);
        const painted = textPainted();
        longTasks.length = 0;
        longestDraw = 0;
        const t0 = performance.now();
        if (atOnce) {
          change({ state: "completed", stepCount: 1, turns: [{ index: 0, steps: [{ kind: "model", content: text, toolCalls: [] }] }], result: { text }, execution: { executor: "background-v1" } });
        } else {
          change({ execution: { executor: "background-v1", modelState: "answer" } });
          const output = new OutputDeltas(record, { id: "stream-1", step: 1, now: () => performance.now() });
          for (let i = 0, frame = 0; i < deltas.length; i += PER_FRAME, frame += 1) {
            await sleepUntil(t0 + frame * FRAME_MS);
            for (const delta of deltas.slice(i, i + PER_FRAME)) output.push("text", delta);
          }
          output.close();
          change({ state: "completed", stepCount: 1, turns: [{ index: 0, steps: [{ kind: "model", content: text, toolCalls: [] }] }], result: { text }, execution: { executor: "background-v1" } });
        }
        const first = (await painted) - t0;
        await sent;
        await nextPaint();
        const shown = [...host.querySelectorAll(".chat-message--assistant .markdown")].map((node) => node.textContent).join("");
        const finalText = engine.state.messages.at(-1).content;
        view.unmount();
        // A draw the store writer still has due finds no view.
        view = null;
        return { first, longest: Math.max(longestDraw, ...longTasks, 0), exact: finalText === text, shown: shown.length };
      }

      const streamed = { first: [], longest: [], exact: true };
      const atOnce = { first: [], longest: [] };
      for (let r = 0; r < rounds; r += 1) {
        const a = await round(true);
        atOnce.first.push(a.first);
        atOnce.longest.push(a.longest);
        const b = await round(false);
        streamed.first.push(b.first);
        streamed.longest.push(b.longest);
        streamed.exact &&= b.exact;
      }
      return { streamed, atOnce };
    },
    { rounds: engineRounds, DELTAS: ENGINE_DELTAS, PER_FRAME, FRAME_MS },
  );
  const { streamed, atOnce } = live;
  console.log(`engine path: ${ENGINE_DELTAS} text deltas through the engine's coalescing, Events and the kernel client into the thread, ${engineRounds} rounds`);
  if (!streamed.exact) {
    failed = true;
    console.log("  the streamed reply's final content differs from the model's text");
  }
  const firstStreamed = quantiles(streamed.first);
  judged(
    target("engine path: first text painted after the model's first delta", `${firstStreamed.p50.toFixed(1)} ms (p99 ${firstStreamed.p99.toFixed(1)} ms)`, "p50 <= 50 ms, p99 <= 100 ms", firstStreamed.p50 <= 50 && firstStreamed.p99 <= 100, {
      ours: firstStreamed,
      reference: quantiles(atOnce.first),
    }),
  );
  const longestStreamed = Math.max(...streamed.longest);
  judged(
    target("engine path: longest task or draw while the deltas stream", `${longestStreamed.toFixed(1)} ms`, "<= 50 ms", longestStreamed <= 50, {
      ours: quantiles(streamed.longest),
      reference: quantiles(atOnce.longest),
    }),
  );
} finally {
  await browser.close();
}
if (failed) console.log("chat_stream: a target was missed");
