// The built file of an interface module, found by its source path in
// web/dist/.vite/manifest.json, so a test or benchmark can import the
// product's own chunk into a page: `await import(url)` with the path this
// answers, relative to the page's origin.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web/dist");

export function builtModulePath(sourcePath, dist = distDir) {
  const manifest = JSON.parse(readFileSync(path.join(dist, ".vite/manifest.json"), "utf8"));
  const entry = manifest[sourcePath];
  if (!entry?.file) throw new Error(`${sourcePath} is not a built module of ${dist}`);
  return entry.file;
}
