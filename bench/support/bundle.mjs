// The interface's modules bundled for Node as the interface's build would
// (esbuild from web/, ES modules, ES2022) into a fresh temporary folder,
// so a benchmark times the product's own code.
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");

// `entries` maps an output name to a source path under web/. Answers the
// folder, `load(name)` importing one output, and `remove()` of the folder.
export async function bundleForNode(prefix, entries, { splitting = false } = {}) {
  const esbuild = createRequire(path.join(webDir, "package.json"))("esbuild");
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  await esbuild.build({
    entryPoints: Object.fromEntries(Object.entries(entries).map(([name, source]) => [name, path.join(webDir, source)])),
    ...(splitting ? { splitting: true } : {}),
    outdir: dir,
    bundle: true,
    format: "esm",
    platform: "neutral",
    target: "es2022",
    outExtension: { ".js": ".mjs" },
    logLevel: "error",
  });
  return {
    dir,
    load: (name) => import(pathToFileURL(path.join(dir, `${name}.mjs`)).href),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
