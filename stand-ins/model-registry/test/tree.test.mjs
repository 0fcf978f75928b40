// The registry tree as the native and window tests rely on it: every
// digest names its blob's real SHA-256, the sizes are the blobs' sizes, the
// model blobs carry a GGUF header, the catalogue's tags carry the sizes the
// registry lookup reports, and the printed summary is the exported one.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

import { CATALOG_PATH, MODEL_MEDIA_TYPE, makeTree } from "../make-tree.mjs";

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "make-tree.mjs");
const folder = mkdtempSync(path.join(os.tmpdir(), "model-registry-tree-"));
after(() => rmSync(folder, { recursive: true, force: true }));

const dir = path.join(folder, "imported");
const summary = makeTree(dir);
const read = (address) => readFileSync(path.join(dir, ...address.split("/").filter(Boolean)));
const sha256 = (bytes) => `sha256:${createHash("sha256").update(bytes).digest("hex")}`;
const variants = summary.families.flatMap(({ family, tags }) =>
  tags.map((variant) => ({ family, ...variant })),
);

test("every manifest's blobs exist with the digest and size it states", () => {
  assert.ok(variants.length >= 4);
  for (const { family, manifestPath } of variants) {
    const manifest = JSON.parse(read(manifestPath));
    for (const blob of [manifest.config, ...manifest.layers]) {
      const bytes = read(`/v2/library/${family}/blobs/${blob.digest}`);
      assert.equal(sha256(bytes), blob.digest, `${manifestPath} ${blob.mediaType}`);
      assert.equal(bytes.length, blob.size, `${manifestPath} ${blob.mediaType}`);
    }
    const types = manifest.layers.map((layer) => layer.mediaType);
    assert.equal(types.filter((type) => type === MODEL_MEDIA_TYPE).length, 1, manifestPath);
    assert.ok(types.some((type) => type.endsWith(".template")), manifestPath);
    assert.ok(types.some((type) => type.endsWith(".params")), manifestPath);
  }
});

test("the summary matches the manifests, configs and model blobs", () => {
  const digests = new Set();
  for (const variant of variants) {
    const manifest = JSON.parse(read(variant.manifestPath));
    const model = manifest.layers.find((layer) => layer.mediaType === MODEL_MEDIA_TYPE);
    assert.equal(variant.weights.digest, model.digest);
    assert.equal(variant.size, manifest.layers.reduce((sum, layer) => sum + layer.size, 0));
    const weights = read(variant.weights.path);
    assert.equal(weights.length, variant.weights.size);
    assert.equal(weights.subarray(0, 4).toString("latin1"), "GGUF", variant.manifestPath);
    assert.ok(weights.length >= 1024 && weights.length <= 64 * 1024, variant.manifestPath);
    digests.add(variant.weights.digest);

    assert.equal(variant.config.digest, manifest.config.digest);
    const config = JSON.parse(read(variant.config.path));
    assert.equal(config.model_type, variant.parameters);
    assert.equal(config.file_type, variant.quantization);
  }
  assert.equal(digests.size, variants.length, "each model has a blob of its own");
});

test("the catalogue lists every family with the registry's sizes", () => {
  const catalog = JSON.parse(read(CATALOG_PATH));
  assert.ok(Array.isArray(catalog.families));
  const listed = catalog.families.flatMap(({ family, tags }) =>
    tags.map(({ tag, size, parameters, quantization }) => ({
      family,
      tag,
      size,
      parameters,
      quantization,
    })),
  );
  assert.deepEqual(
    listed,
    variants.map(({ family, tag, size, parameters, quantization }) => ({
      family,
      tag,
      size,
      parameters,
      quantization,
    })),
  );
  for (const family of catalog.families) {
    for (const key of ["name", "vendor", "purpose", "description", "updated_days", "pulls"])
      assert.ok(family[key] !== undefined, `${family.family} ${key}`);
  }
});

test("the program prints the same summary and writes the same bytes", () => {
  const other = path.join(folder, "printed");
  const printed = JSON.parse(execFileSync(process.execPath, [script, other], { encoding: "utf8" }));
  assert.deepEqual(printed, summary);
  for (const variant of variants) {
    const again = readFileSync(path.join(other, ...variant.weights.path.split("/").filter(Boolean)));
    assert.ok(again.equals(read(variant.weights.path)), variant.weights.path);
  }
});
