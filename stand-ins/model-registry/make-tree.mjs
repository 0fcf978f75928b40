#!/usr/bin/env node
// Writes a model registry tree for the static server stand-ins/runtime-releases:
// manifests and blobs laid out as the registry's Docker distribution API
// addresses them, and the maker's model catalogue. Node built-ins only.
//
//   node stand-ins/model-registry/make-tree.mjs DIR   # prints the summary as JSON
//   import { makeTree } from ".../make-tree.mjs";     // the same summary
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const MANIFEST_ACCEPT = "application/vnd.docker.distribution.manifest.v2+json";
export const MODEL_MEDIA_TYPE = "application/vnd.ollama.image.model";
export const CATALOG_PATH = "/api/desktop/model-catalog";

// Two families the interface already knows and one it learns from the
// catalogue. Model blobs are a few KiB so that a download stays small.
export const FAMILIES = [
  {
    family: "zendrik-tiny",
    name: "Zendrik Tiny",
    vendor: "Zendrik",
    purpose: "small",
    capabilities: ["tools"],
    description: "Крошечная модель для проверки скачивания.",
    tags: [
      { tag: "1m", modelBytes: 4096, parameters: "1.2M", quantization: "Q4_K_M" },
      { tag: "3m", modelBytes: 12288, parameters: "3.4M", quantization: "Q8_0" },
    ],
    updated_days: 3,
    pulls: "12K",
  },
  {
    family: "qwen3",
    name: "Qwen3",
    vendor: "Alibaba",
    purpose: "general",
    capabilities: ["tools", "thinking"],
    description: "Универсальная модель с режимом рассуждения.",
    tags: [{ tag: "0.6b", modelBytes: 6144, parameters: "751.63M", quantization: "Q4_K_M" }],
    updated_days: 40,
    pulls: "5.1M",
  },
  {
    family: "gemma3",
    name: "Gemma 3",
    vendor: "Google",
    purpose: "vision",
    capabilities: ["vision"],
    description: "Модель, понимающая изображения.",
    tags: [{ tag: "1b", modelBytes: 8192, parameters: "999.89M", quantization: "Q4_K_M" }],
    updated_days: 90,
    pulls: "2.3M",
  },
];

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// A GGUF header (magic, version 3, no tensors, no metadata) and then bytes
// that differ per model, so that every model blob has its own digest.
export function modelBlob(seedText, size) {
  const bytes = Buffer.alloc(size);
  bytes.write("GGUF", 0, "ascii");
  bytes.writeUInt32LE(3, 4);
  bytes.writeBigUInt64LE(0n, 8);
  bytes.writeBigUInt64LE(0n, 16);
  let block = createHash("sha256").update(seedText).digest();
  for (let at = 24; at < size; at += block.length) {
    block.copy(bytes, at, 0, Math.min(block.length, size - at));
    block = createHash("sha256").update(block).digest();
  }
  return bytes;
}

// Writes one blob under the model's folder; answers its layer entry.
function putBlob(library, mediaType, bytes) {
  const digest = `sha256:${sha256(bytes)}`;
  mkdirSync(path.join(library, "blobs"), { recursive: true });
  writeFileSync(path.join(library, "blobs", digest), bytes);
  return { mediaType, digest, size: bytes.length };
}

function writeModel(dir, family, variant) {
  const library = path.join(dir, "v2", "library", family.family);
  const model = putBlob(
    library,
    MODEL_MEDIA_TYPE,
    modelBlob(`${family.family}:${variant.tag}`, variant.modelBytes),
  );
  const template = putBlob(
    library,
    "application/vnd.ollama.image.template",
    Buffer.from("{{ .System }}\n{{ .Prompt }}"),
  );
  const params = putBlob(
    library,
    "application/vnd.ollama.image.params",
    Buffer.from(JSON.stringify({ stop: ["<|end|>"] })),
  );
  const config = putBlob(
    library,
    "application/vnd.docker.container.image.v1+json",
    Buffer.from(
      JSON.stringify({
        model_format: "gguf",
        model_family: family.family,
        model_type: variant.parameters,
        file_type: variant.quantization,
      }),
    ),
  );
  const layers = [model, template, params];
  const manifest = {
    schemaVersion: 2,
    mediaType: MANIFEST_ACCEPT,
    config,
    layers,
  };
  mkdirSync(path.join(library, "manifests"), { recursive: true });
  writeFileSync(path.join(library, "manifests", variant.tag), JSON.stringify(manifest));
  const base = `/v2/library/${family.family}`;
  return {
    tag: variant.tag,
    manifestPath: `${base}/manifests/${variant.tag}`,
    size: layers.reduce((sum, layer) => sum + layer.size, 0),
    parameters: variant.parameters,
    quantization: variant.quantization,
    weights: { digest: model.digest, size: model.size, path: `${base}/blobs/${model.digest}` },
    config: { digest: config.digest, path: `${base}/blobs/${config.digest}` },
  };
}

// Writes the tree into `dir` and answers what it holds: per family its tags
// with the manifest's address path, the total `size` the registry lookup
// reports, the weights blob (digest, size, address path) and the config blob.
export function makeTree(dir) {
  const families = FAMILIES.map((family) => ({
    family: family.family,
    tags: family.tags.map((variant) => writeModel(dir, family, variant)),
  }));
  const catalog = {
    families: FAMILIES.map((family, index) => ({
      family: family.family,
      name: family.name,
      vendor: family.vendor,
      purpose: family.purpose,
      capabilities: family.capabilities,
      description: family.description,
      tags: families[index].tags.map(({ tag, size, parameters, quantization }) => ({
        tag,
        size,
        parameters,
        quantization,
      })),
      updated_days: family.updated_days,
      pulls: family.pulls,
    })),
    generated_at: "2026-12-01T00:00:00Z",
  };
  const catalogFile = path.join(dir, ...CATALOG_PATH.split("/").filter(Boolean));
  mkdirSync(path.dirname(catalogFile), { recursive: true });
  writeFileSync(catalogFile, JSON.stringify(catalog));
  return { catalogPath: CATALOG_PATH, families };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir) {
    process.stderr.write("usage: make-tree.mjs DIR\n");
    process.exit(2);
  }
  process.stdout.write(`${JSON.stringify(makeTree(path.resolve(dir)))}\n`);
}
