// The mascot's cost in Chromium.
// (a) 10 s of the chat stream of bench/chat_stream.mjs (text deltas with
// activity items and reasoning, bench/support/stream_deltas.mjs; 25 deltas per 40 ms frame, through the chat
// engine that draws the thread) with the chat's mascot beside it as the
// chat view renders it on every draw — the figure working on screen —
// against the same stream with the mascot's mode "off"; rounds alternated.
// Main-thread time is the page's task time over the stream (CDP
// Performance.getMetrics TaskDuration). Targets (guesses): at most 1.15 ×
// the "off" stream's, and no task over 50 ms.
// (b) One frame of the figure (the 704-cell grid with the wobbling outline
// and shading, painted) against a bare canvas filling the same cells with
// fixed colours, blocks of 50 frames alternated (a sample is a block's mean
// frame); target at most 2 × per frame at p50 and at p99.
//
//   node bench/tikku_frame.mjs [--rounds N]
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { launch, webDir } from "./interface_support.mjs";
import { latency, target } from "./support/figures.mjs";
import { streamDeltasScript } from "./support/stream_deltas.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 3;

// The app's fixed values the interface's build compiles in.
const appConfig = JSON.parse(readFileSync(path.join(webDir, "../app-config/app.json"), "utf8"));
const esbuild = createRequire(path.join(webDir, "package.json"))("esbuild");
const out = mkdtempSync(path.join(os.tmpdir(), "zendrik-tikku-frame-"));
await esbuild.build({
  stdin: {
    contents: `
      export { mountThread } from "./src/chat/view/index";
      export { AssistantMarkupWriter } from "./src/chat/markup/write";
      export { createChatEngine } from "./src/chat/engine/index";
      export { ChatTikku } from "./src/tikku/ChatTikku";
      export { updateSettings } from "./src/settings/store";
      export { frameTones, paintTones, FALLBACK_COLOURS, COLS, ROWS, CELL_PX } from "./src/tikku/figure/draw";
      export { createElement } from "react";
      export { createRoot } from "react-dom/client";`,
    resolveDir: webDir,
    loader: "ts",
  },
  outfile: path.join(out, "tikku.js"),
  bundle: true,
  format: "iife",
  globalName: "tikkuBench",
  platform: "browser",
  target: "es2022",
  jsx: "automatic",
  minify: true,
  loader: { ".css": "css" },
  define: {
    "process.env.NODE_ENV": '"production"',
    __ZENDRIK_SITE_ORIGIN__: JSON.stringify(appConfig.siteOrigin),
    __ZENDRIK_SUPPORT_REPORT_URL__: JSON.stringify(appConfig.supportReportUrl),
  },
  logLevel: "error",
});
const bundle = readFileSync(path.join(out, "tikku.js"), "utf8");
const css = existsSync(path.join(out, "tikku.css")) ? readFileSync(path.join(out, "tikku.css"), "utf8") : "";
rmSync(out, { recursive: true, force: true });

// 10 s of frames: 250 frames of 25 deltas, 40 ms apart.
const FRAMES = 250;
const PER_FRAME = 25;
const FRAME_MS = 40;
const DELTAS = FRAMES * PER_FRAME;
const ITEMS = 300;
const TEXT_BYTES = 250_000;

const browser = await launch();
let failed = false;
const judged = (met) => {
  if (!met) failed = true;
};
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.setContent('<!doctype html><meta charset="utf-8"><title>bench</title><div id="host"></div><div id="mascot"></div><div class="composer" style="position:fixed;left:300px;right:300px;bottom:20px;height:100px"></div>');
  if (css) await page.addStyleTag({ content: css });
  await page.addScriptTag({ content: bundle });
  await page.addScriptTag({ content: streamDeltasScript });
  if (errors.length) throw new Error(`the bundle did not load: ${errors.join("; ")}`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const taskSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;

  // The deltas and one stream round, kept in the page.
  await page.evaluate(
    ({ DELTAS, ITEMS, TEXT_BYTES, PER_FRAME, FRAME_MS }) => {
      const { AssistantMarkupWriter, mountThread, createChatEngine, ChatTikku, updateSettings, createElement, createRoot } = window.tikkuBench;
      const deltas = window.streamDeltas(new AssistantMarkupWriter(), { DELTAS, ITEMS, TEXT_BYTES });

      const longTasks = [];
      new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ entryTypes: ["longtask"] });
      const host = document.getElementById("host");
      const mascotHost = document.getElementById("mascot");
      const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const sleepUntil = (at) => new Promise((r) => setTimeout(r, Math.max(0, at - performance.now())));
      const clock = { now: () => performance.now(), sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)) };
      const root = { current: document.body };

      window.streamRound = async (mode) => {
        updateSettings("tikku.mode", mode);
        host.replaceChildren();
        let view = null;
        let engine = null;
        let figureSeen = false;
        const mascot = createRoot(mascotHost);
        const props = () => ({ messages: engine.state.messages, streamingId: engine.state.streamingId, account: "acc", chatId: "chat", onEdit() {}, onFeedback() {}, onFork() {}, onRetry() {}, onRetryWithLimit() {} });
        // As the chat view does on every draw: the thread and the mascot.
        const draw = () => {
          if (!view) return;
          view.update(props());
          mascot.render(createElement(ChatTikku, { account: "acc", chatId: "chat", messages: engine.state.messages, streaming: engine.state.isStreaming, phase: engine.state.phase, root }));
        };
        const kernel = {
          async stream(_input, _signal, meta) {
            let content = "";
            const t0 = performance.now();
            for (let i = 0, frame = 0; i < deltas.length; i += PER_FRAME, frame += 1) {
              await sleepUntil(t0 + frame * FRAME_MS);
              for (const delta of deltas.slice(i, i + PER_FRAME)) {
                content += delta;
                meta.onModelOutput(content);
              }
              figureSeen ||= document.querySelector(".tikku-figure canvas") !== null;
            }
            return { runId: "run-1", cancelled: false, text: "" };
          },
          steerChat: async () => undefined,
          pauseChat: async () => undefined,
          cancelChat: async () => undefined,
          requestsFor: () => ({}),
        };
        engine = createChatEngine({
          chatId: "chat", accountId: "acc", storageKey: "bench", bridge: { agentKernelRequest: () => null }, store: { write: async () => true },
          model: () => ({ id: "api:m", provider: "api", tools: true }), systemMessages: () => [], composeApiText: ({ text }) => text,
          materializeOriginals: async (attachments) => attachments, notify: () => {}, onScreen: () => true,
          clock, kernel, draw,
          kernelInput: () => ({ accountId: "acc", chatId: "chat", provider: "api", registry: [], internetForbidden: false, config: {}, permission: {}, execution: {}, binding: {} }),
        });
        view = mountThread(host, props());
        await nextFrame();
        longTasks.length = 0;
        await engine.send("Сделай задачу");
        await nextFrame();
        const longest = Math.max(0, ...longTasks);
        const shown = view;
        // A draw the store writer still has due finds nothing.
        view = null;
        shown.unmount();
        mascot.unmount();
        return { longest, figureSeen };
      };
    },
    { DELTAS, ITEMS, TEXT_BYTES, PER_FRAME, FRAME_MS },
  );

  const streams = { working: { task: [], longest: [] }, off: { task: [], longest: [] } };
  let figureEveryRound = true;
  for (let r = 0; r < rounds; r += 1) {
    for (const mode of r % 2 === 0 ? ["off", "working"] : ["working", "off"]) {
      const before = await taskSeconds();
      const { longest, figureSeen } = await page.evaluate((m) => window.streamRound(m), mode);
      const spent = ((await taskSeconds()) - before) * 1000;
      streams[mode].task.push(spent);
      streams[mode].longest.push(longest);
      if (mode === "working") figureEveryRound &&= figureSeen;
    }
  }
  if (!figureEveryRound) {
    failed = true;
    console.log("  the figure was not on screen in every round with the mascot working");
  }
  const ours = latency(streams.working.task);
  const reference = latency(streams.off.task);
  const ratio = ours.p50 / reference.p50;
  console.log(`tikku stream: ${DELTAS} deltas in ${FRAMES} frames of ${FRAME_MS} ms (10 s), ${ITEMS} activity items, ${rounds} rounds each`);
  console.log(`  main-thread time per stream: figure working p50 ${ours.p50.toFixed(0)} ms, mode "off" p50 ${reference.p50.toFixed(0)} ms`);
  judged(target('10 s chat stream, main-thread time with the figure vs mode "off"', `${ratio.toFixed(3)} x`, "<= 1.15 x", ratio <= 1.15, { ours, reference }));
  const longest = Math.max(...streams.working.longest);
  console.log(`  longest task: figure working ${longest.toFixed(1)} ms, mode "off" ${Math.max(...streams.off.longest).toFixed(1)} ms`);
  judged(target("10 s chat stream with the figure, longest task", `${longest.toFixed(1)} ms`, "<= 50 ms", longest <= 50, { ours: latency(streams.working.longest), reference: latency(streams.off.longest) }));

  // (b) One figure frame against a bare canvas of the same cells.
  const frames = await page.evaluate(() => {
    const { frameTones, paintTones, FALLBACK_COLOURS, COLS, ROWS, CELL_PX } = window.tikkuBench;
    const make = () => {
      const canvas = document.createElement("canvas");
      canvas.width = COLS * CELL_PX;
      canvas.height = ROWS * CELL_PX;
      document.body.append(canvas);
      return canvas.getContext("2d");
    };
    const oursCtx = make();
    const bareCtx = make();
    const tones = new Uint8Array(COLS * ROWS);
    // The bare side: every cell of a resting figure with its fixed colour.
    const fixed = frameTones({ time: 0, expression: "neutral", blink: false });
    const cellsByTone = FALLBACK_COLOURS.map((_, tone) => [...fixed.keys()].filter((i) => tone > 0 && fixed[i] === tone));
    const bare = () => {
      bareCtx.clearRect(0, 0, COLS * CELL_PX, ROWS * CELL_PX);
      for (let tone = 1; tone < cellsByTone.length; tone += 1) {
        bareCtx.fillStyle = FALLBACK_COLOURS[tone];
        for (const i of cellsByTone[tone]) bareCtx.fillRect((i % COLS) * CELL_PX, Math.floor(i / COLS) * CELL_PX, CELL_PX, CELL_PX);
      }
    };
    let time = 0;
    const figure = () => {
      time += 16.7;
      paintTones(oursCtx, frameTones({ time, expression: "focused", blink: false, glow: true }, tones), FALLBACK_COLOURS);
    };
    const oursTimes = [];
    const bareTimes = [];
    // The page's clock is coarse (0.1 ms): a sample is the mean frame of a
    // block of 50 frames.
    const block = (run, into) => {
      const t0 = performance.now();
      for (let i = 0; i < 50; i += 1) run();
      into.push((performance.now() - t0) / 50);
    };
    // Warm both, then 200 blocks each, alternated.
    block(figure, []);
    block(bare, []);
    for (let b = 0; b < 200; b += 1) {
      block(figure, oursTimes);
      block(bare, bareTimes);
    }
    return { ours: oursTimes, bare: bareTimes, cells: COLS * ROWS };
  });
  const frameOurs = latency(frames.ours);
  const frameBare = latency(frames.bare);
  console.log(`figure frame: ${frames.cells} cells, ${frames.ours.length} blocks of 50 frames each; figure p50 ${(frameOurs.p50 * 1000).toFixed(0)} µs p99 ${(frameOurs.p99 * 1000).toFixed(0)} µs; bare canvas p50 ${(frameBare.p50 * 1000).toFixed(0)} µs p99 ${(frameBare.p99 * 1000).toFixed(0)} µs`);
  const p50Ratio = frameOurs.p50 / frameBare.p50;
  const p99Ratio = frameOurs.p99 / frameBare.p99;
  judged(
    target("figure frame vs a bare canvas of the same cells, p50 and p99", `${p50Ratio.toFixed(2)} x (p99 ${p99Ratio.toFixed(2)} x)`, "<= 2 x", p50Ratio <= 2 && p99Ratio <= 2, { ours: frameOurs, reference: frameBare }),
  );
  if (errors.length) {
    failed = true;
    console.log(`  page errors: ${errors.join("; ")}`);
  }
} finally {
  await browser.close();
}
if (failed) console.log("tikku_frame: a target was missed");
