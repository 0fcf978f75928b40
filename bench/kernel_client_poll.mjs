// One poll cycle of the kernel client in Chromium: the Snapshot reply's
// text parsed, accepted through the run's chain, projected into the
// assistant message and published, on snapshots of about 100 KB and 1 MiB
// (300 turns, 600 tool items). The reference is JSON.parse of the same
// reply, measured in the same page, alternated with the cycle. Targets: the
// cycle's p50 at most 3 × the reference's, and no cycle over 50 ms at 1 MiB.
//
//   node bench/kernel_client_poll.mjs [--rounds N]
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { launch, webDir } from "./interface_support.mjs";
import { target } from "./support/figures.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 60;

// The client's modules, bundled as the interface's build would.
const esbuild = createRequire(path.join(webDir, "package.json"))("esbuild");
const out = mkdtempSync(path.join(os.tmpdir(), "zendrik-kernel-poll-"));
await esbuild.build({
  stdin: {
    contents: `export { SnapshotChain } from "./src/chat/kernel/snapshot"; export { projectSnapshot } from "./src/chat/kernel/projection";`,
    resolveDir: webDir,
    loader: "ts",
  },
  outfile: path.join(out, "kernel.js"),
  bundle: true,
  format: "iife",
  globalName: "kernelBench",
  platform: "browser",
  target: "es2022",
  logLevel: "error",
});
const bundle = readFileSync(path.join(out, "kernel.js"), "utf8");
rmSync(out, { recursive: true, force: true });

// A run of `turns` turns, each with one model step of two tool calls and
// their receipts; `data` sets the size of each receipt.
function snapshotText(turns, data) {
  const scope = { accountId: "acc", workspaceId: "desktop" };
  const payload = "x".repeat(data);
  return (revision) =>
    JSON.stringify({
      id: "run-1",
      chatId: "chat",
      scope,
      state: "running",
      revision,
      turnIndex: turns,
      request: { assistantId: "asst-1", binding: { model: "qwen", provider: "local" } },
      config: { executor: "background-v1" },
      steering: [],
      turns: Array.from({ length: turns }, (_, index) => ({
        index,
        steps: [
          {
            kind: "model",
            reasoning: `Шаг ${index}: читаю файл и запускаю проверку.`,
            content: `Смотрю src/file-${index}.ts <think> не тег </think>`,
            toolCalls: [
              { id: `c${index}a`, function: { name: "project_read_file", arguments: JSON.stringify({ path: `src/file-${index}.ts` }) } },
              { id: `c${index}b`, function: { name: "project_run_command", arguments: JSON.stringify({ command: "npm test" }) } },
            ],
          },
          { kind: "tool", callId: `c${index}a`, receipt: { status: "succeeded", data: payload } },
          { kind: "tool", callId: `c${index}b`, receipt: { status: "failed", error: { code: "exit_1", message: payload } } },
        ],
      })),
    });
}

const SIZES = [
  { name: "100 KB", text: snapshotText(30, 1_400) },
  { name: "1 MiB", text: snapshotText(300, 1_500) },
];

const browser = await launch();
let failed = false;
try {
  const page = await (await browser.newContext()).newPage();
  await page.setContent("<!doctype html><title>bench</title>");
  await page.addScriptTag({ content: bundle });
  for (const size of SIZES) {
    const texts = Array.from({ length: rounds + 1 }, (_, i) => size.text(i + 1));
    const bytes = Buffer.byteLength(texts[0]);
    const result = await page.evaluate(async (replies) => {
      const { SnapshotChain, projectSnapshot } = window.kernelBench;
      const chain = new SnapshotChain({ runId: "run-1", chatId: "chat", scope: { accountId: "acc", workspaceId: "desktop" } });
      let published = null;
      const cycle = [];
      const reference = [];
      let sink = 0;
      for (let i = 0; i < replies.length; i += 1) {
        let t0 = performance.now();
        const parsed = JSON.parse(replies[i]);
        reference.push(performance.now() - t0);
        sink += parsed.revision;
        t0 = performance.now();
        const accepted = await chain.accept(JSON.parse(replies[i]));
        if (accepted) published = projectSnapshot(accepted.snapshot);
        cycle.push(performance.now() - t0);
      }
      return { cycle: cycle.slice(1), reference: reference.slice(1), length: published?.content.length ?? 0, sink };
    }, texts);
    // Not nearest rank: the sample at floor(p% of the count), so that the
    // figures stay comparable with earlier runs.
    const pct = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((values.length * p) / 100))];
    const c50 = pct(result.cycle, 50);
    const c99 = pct(result.cycle, 99);
    const r50 = pct(result.reference, 50);
    const r99 = pct(result.reference, 99);
    const worst = Math.max(...result.cycle);
    const ratio = c50 / r50;
    const ours = { p50: c50, p99: c99 };
    console.log(
      `${size.name} (${bytes} bytes): cycle p50 ${c50.toFixed(2)} ms p99 ${c99.toFixed(2)} ms max ${worst.toFixed(2)} ms; ` +
        `JSON.parse p50 ${r50.toFixed(2)} ms p99 ${r99.toFixed(2)} ms`,
    );
    const ratioMet = target(`${size.name} snapshot: poll cycle, p50 ratio to JSON.parse`, `${ratio.toFixed(2)} x`, "<= 3 x", ratio <= 3, { ours, reference: { p50: r50, p99: r99 } });
    const taskMet = size.name !== "1 MiB" || target(`${size.name} snapshot: longest poll cycle`, `${worst.toFixed(2)} ms`, "<= 50 ms", worst <= 50, { ours });
    if (!ratioMet || !taskMet) failed = true;
  }
} finally {
  await browser.close();
}
if (failed) console.log("kernel_client_poll: a target was missed");
