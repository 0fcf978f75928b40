// @vitest-environment node
import { readFileSync } from "node:fs";
import { expect, test } from "vitest";
// @ts-expect-error: a plain ESM script without type declarations
import { cataloguePath, generate, outputPath } from "../../scripts/gen-commands.mjs";
import { COMMAND_NAMES } from "./commands";

test("the generated command types match the catalogue", () => {
  const fresh = generate(readFileSync(cataloguePath, "utf8"));
  // When this fails, run: node scripts/gen-commands.mjs
  expect(readFileSync(outputPath, "utf8")).toBe(fresh);
});

test("the catalogue names 203 distinct commands", () => {
  expect(new Set(COMMAND_NAMES).size).toBe(203);
});
