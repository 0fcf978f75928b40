// @vitest-environment node
// Every error code the interface can receive, gathered from where it is
// made (the native side's sources and the engine's), shows as a sentence of
// its own in both languages. A new code without a text fails here.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, test } from "vitest";
import "../../chat/kernel/errors";
import { hasCyrillic, translateText } from "../i18n/translate";
import { explainError } from "./shown";

const root = resolve(__dirname, "../../../..");

function filesUnder(dir: string, pattern: RegExp): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return filesUnder(path, pattern);
    return pattern.test(name) ? [path] : [];
  });
}

function matchesIn(files: string[], pattern: RegExp): Set<string> {
  const found = new Set<string>();
  for (const file of files) for (const match of readFileSync(file, "utf8").matchAll(pattern)) found.add(match[1]);
  return found;
}

const catalogueNames = new Set<string>(
  (JSON.parse(readFileSync(join(root, "app-config/commands.json"), "utf8")) as { commands: { name: string }[] }).commands.map((c) => c.name),
);

// The native side: the kinds of its "kind:message" errors, the kernel's
// "Kernel: <code>" texts, and the codes the background executor, the jobs,
// the tools and the plug-in client hand to the engine (a dotted key like
// "args"."job_id", a key read from a record and a command name are no codes).
function nativeCodes(): Set<string> {
  const src = join(root, "src");
  const sources = filesUnder(src, /\.(cpp|h)$/);
  const codes = new Set([...matchesIn(sources, /tagged_error\("([a-z]+)"/g), ...matchesIn(sources, /"Kernel: ([a-z_]+)"/g)]);
  const executor = ["agent_kernel", "agent_jobs", "agent_tools", "agent_sandbox", "mcp"].flatMap((area) => filesUnder(join(src, area), /\.(cpp|h)$/));
  const shaped = /(?<![.\w])(?<!(?:string_at|member)\([^\n]*)"((?:job|native|mcp|provider)_[a-z0-9_]+|aborted|unsupported_provider|inference_timeout|incomplete_stream)"/g;
  for (const code of matchesIn(executor, shaped)) if (!catalogueNames.has(code)) codes.add(code);
  return codes;
}

// The engine: its error constructor (with a literal or a named constant)
// and the codes it writes into records.
function engineCodes(): Set<string> {
  const files = filesUnder(join(root, "stand-ins/agent-engine"), /\.mjs$/).filter((file) => !file.includes("/test/") && !file.includes("node_modules"));
  const codes = new Set([
    ...matchesIn(files, /EngineError\(\s*['"]([a-z_]+)['"]/g),
    ...matchesIn(files, /\bcode:\s*['"]([a-z_]+)['"]/g),
    ...matchesIn(files, /\bcode\s*\?\?\s*['"]([a-z_]+)['"]/g),
  ]);
  const named = matchesIn(files, /EngineError\(([A-Z][A-Z_]+)\)/g);
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    for (const name of named) {
      const value = new RegExp(`const ${name} = ['"]([a-z_]+)['"]`).exec(text);
      if (value) codes.add(value[1]);
    }
  }
  return codes;
}

const SNAKE_WORD = /\b[a-z]+_[a-z0-9_]+\b/;

function checkShown(code: string, failure: unknown): void {
  const shown = explainError(failure);
  expect.soft(shown.detail, `${code} has no text of its own`).toBeNull();
  expect(shown.text).not.toBe(code);
  expect(shown.text).not.toMatch(SNAKE_WORD);
  expect(shown.text).not.toContain("`");
  expect(shown.text).toMatch(/^[A-ZА-ЯЁ]/);
  const english = translateText(shown.text);
  expect.soft(hasCyrillic(english), `${code} has no English pair: ${shown.text}`).toBe(false);
  expect(english).not.toMatch(SNAKE_WORD);
}

describe("every error code the interface can receive", () => {
  const native = nativeCodes();
  const engine = engineCodes();

  test("the sources still yield their codes", () => {
    // A change of how the sources write codes must not empty the lists.
    expect(native).toContain("provider_unavailable");
    expect(native).toContain("network");
    expect(native).toContain("mcp_cancelled");
    expect(engine).toContain("no_verified_version");
    expect(engine).toContain("path_outside_project");
    expect(engine).toContain("owner_changed");
  });

  test.each([
    ["alone", (code: string) => code],
    ["from the kernel", (code: string) => `Kernel: ${code}`],
    ["as a record whose message is its code", (code: string) => ({ code, message: code })],
  ])("shows a sentence for a code %s", (_form, failureOf) => {
    for (const code of [...native, ...engine]) checkShown(code, failureOf(code));
  });
});
