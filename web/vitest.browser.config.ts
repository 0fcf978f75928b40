// The page tests: the built interface in Debian's chromium, driven by
// playwright-core against the fake shell (see test/browser/harness.ts).
// One dist server and one Chromium serve the whole run
// (test/browser/shared-browser.ts); the kernel payloads the suites send are
// replayed through the payload gate at the end (test/browser/gate-replay.ts).
import { defineConfig } from "vitest/config";

// ctest runs the suite in shards side by side, each one run of this config
// with ZENDRIK_PAGE_WORKERS workers (1 unless told), and counts the cores a
// shard takes (tests/interface/CMakeLists.txt). The time bounds are only a
// net for a hung test, wide enough for a busy machine.
const workers = Math.max(1, Number(process.env.ZENDRIK_PAGE_WORKERS) || 1);

export default defineConfig({
  test: {
    environment: "node",
    include: ["test/browser/**/*.test.ts"],
    globalSetup: ["test/browser/shared-browser.ts", "test/browser/gate-replay.ts"],
    testTimeout: 180000,
    hookTimeout: 180000,
    // expect.poll's own bound is one second: a page on a busy machine can
    // stall longer than that between two renders.
    expect: { poll: { timeout: 30000 } },
    maxWorkers: workers,
    minWorkers: 1,
    // A worker runs its files one after another in one module graph, so
    // playwright-core and the helpers load once per worker, not once per
    // file (about a tenth of a shard's time on two cores). Nothing a file keeps
    // lives outside its own module: each file makes its own harness, page
    // pool and stand-ins, and gives them back in its afterAll.
    isolate: false,
  },
});
