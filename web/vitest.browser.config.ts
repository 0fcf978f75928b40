// The page tests: the built interface in Debian's chromium, driven by
// playwright-core against the fake shell (see test/browser/harness.ts).
// The kernel payloads the suites send are replayed through the payload gate
// at the end (test/browser/gate-replay.ts).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["test/browser/**/*.test.ts"],
    globalSetup: ["test/browser/gate-replay.ts"],
    testTimeout: 60000,
    hookTimeout: 60000,
    maxWorkers: 2,
    minWorkers: 1,
  },
});
