// The page tests: the built interface in Debian's chromium, driven by
// playwright-core against the fake shell (see test/browser/harness.ts).
// The kernel payloads the suites send are replayed through the payload gate
// at the end (test/browser/gate-replay.ts).
import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Each worker drives its own Chromium. ctest runs the suite's shards side by
// side, so a machine with few cores gets one browser per shard; the time
// bounds are only a net for a hung test, wide enough for a busy machine.
const workers = availableParallelism() >= 4 ? 2 : 1;

export default defineConfig({
  test: {
    environment: "node",
    include: ["test/browser/**/*.test.ts"],
    globalSetup: ["test/browser/gate-replay.ts"],
    testTimeout: 180000,
    hookTimeout: 180000,
    maxWorkers: workers,
    minWorkers: 1,
  },
});
