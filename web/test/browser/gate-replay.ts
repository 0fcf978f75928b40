// Global setup of the page tests: clears the kernel payload recordings
// before the suite, and afterwards replays them through the kernel payload
// gate (the zendrik-gate-replay tool); a refused payload fails the suite.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
// Each shard of the suite (ctest runs them side by side) keeps its own
// recordings, so one shard's setup never clears another's.
const shard = process.env.ZENDRIK_PAGE_SHARD;
export const recordingsDir = path.resolve(here, `../../test-results/kernel-payloads${shard ? `-${shard}` : ""}`);

// The tool: $ZENDRIK_GATE_REPLAY, else the dev build's.
function replayTool(): string {
  return process.env.ZENDRIK_GATE_REPLAY ?? path.resolve(here, "../../../build/dev/tests/zendrik-gate-replay");
}

export function replayRecordings(): void {
  if (!existsSync(recordingsDir)) return;
  const files = readdirSync(recordingsDir)
    .filter((name) => name.endsWith(".jsonl"))
    .map((name) => path.join(recordingsDir, name));
  if (!files.length) return;
  const tool = replayTool();
  if (!existsSync(tool)) {
    throw new Error(`kernel payloads were recorded but ${tool} is missing: build the zendrik-gate-replay target`);
  }
  const result = spawnSync(tool, files, { encoding: "utf8" });
  if (result.status !== 0) {
    throw new Error(`the kernel payload gate refused recorded payloads:\n${result.stderr}${result.stdout}`);
  }
}

export default function setup(): () => void {
  rmSync(recordingsDir, { recursive: true, force: true });
  return replayRecordings;
}
