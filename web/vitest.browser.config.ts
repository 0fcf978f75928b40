// The page tests: the built interface in Debian's chromium, driven by
// playwright-core against the fake shell (see test/browser/harness.ts).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["test/browser/**/*.test.ts"],
    testTimeout: 60000,
    hookTimeout: 60000,
    maxWorkers: 2,
    minWorkers: 1,
  },
});
