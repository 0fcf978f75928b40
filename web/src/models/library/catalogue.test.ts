import { describe, expect, test } from "vitest";
import { FIXTURE_FAMILIES, FIXTURE_SIZES } from "../../../test/model-library";
import { BUILTIN_FAMILIES, BUILTIN_SIZES, type BuiltinFamily, type SizeRow } from "./catalog-data";
import { fitOf } from "./fit";
import { isInstalled, parseInstalled } from "./installed";
import { familyBase, recommend } from "./recommend";
import { mergeCatalogue, parsePulls, parseRemoteCatalogue, parseSize, stripPictographs } from "./remote";
import type { Fit, Variant } from "./types";
import { buildVariants, parseRegistryCache, preselectedVariant, sizeOf, type RegistryCache } from "./variants";

const DAY = 86_400_000;
const NOW = Date.parse("2026-06-01T12:00:00Z");

function variantsOf(options: {
  families?: BuiltinFamily[];
  sizes?: Record<string, SizeRow>;
  remote?: unknown;
  registry?: unknown;
  totalBytes?: number | null;
  notes?: Record<string, string>;
}) {
  const catalogue = mergeCatalogue(
    options.families ?? FIXTURE_FAMILIES,
    options.remote === undefined ? null : parseRemoteCatalogue(options.remote),
    options.notes ?? {},
    NOW,
  );
  return buildVariants({
    catalogue,
    registry: parseRegistryCache(options.registry ?? {}),
    builtinSizes: options.sizes ?? FIXTURE_SIZES,
    totalBytes: options.totalBytes === undefined ? 16e9 : options.totalBytes,
    installed: [],
    downloads: new Map(),
  });
}

describe("memory fit", () => {
  // required = round(size × 1.05 + 600,000,000): these sizes need exactly
  // 70 % and 100 % of 10 GB, and one byte more.
  test.each<[number | null, number | null, Fit]>([
    [6_095_238_095, 10e9, "comfortable"],
    [6_095_238_096, 10e9, "tight"],
    [8_952_380_952, 10e9, "tight"],
    [8_952_380_953, 10e9, "too_big"],
    [null, 10e9, "unknown"],
    [5e9, null, "unknown"],
  ])("%s bytes on %s", (size, total, fit) => {
    expect(fitOf(size, total)).toBe(fit);
  });

  test("a family preselects its largest comfortable variant, else its first", () => {
    const on = (total: number) => variantsOf({ totalBytes: total }).variants.filter((v) => v.family === "qwen3");
    // 12 GB: 8b comfortable, 14b tight; 4 GB: neither fits.
    expect(preselectedVariant(on(12e9))?.id).toBe("qwen3:8b");
    expect(preselectedVariant(on(32e9))?.id).toBe("qwen3:14b");
    expect(preselectedVariant(on(4e9))?.id).toBe("qwen3:8b");
  });
});

describe("installed detection", () => {
  const model = (name: string, status = "ready", id = `id-${name}`) => parseInstalled({ models: [{ id, name, status }] });
  test.each([
    ["qwen3:8b", model("qwen3:8b"), true],
    ["qwen3:8b", model("registry.ollama.ai/library/qwen3:8b"), true],
    ["qwen3:8b", model("xqwen3:8b"), false],
    ["qwen3:8b", model("other", "ready", "qwen3:8b"), true],
    ["qwen3:8b", model("qwen3:8b", "downloading"), false],
    ["qwen3:8b", model("qwen3:8b", "error"), false],
    ["qwen3:8b", model("qwen3"), false],
    ["nomic-embed-text:latest", model("nomic-embed-text"), true],
    ["nomic-embed-text:latest", model("nomic-embed-text:latest", "loaded"), true],
  ])("%s against %j", (variant, models, expected) => {
    expect(isInstalled(variant, models)).toBe(expected);
  });

  test("the list is read from an array or from `models`, with its fields", () => {
    const entry = {
      id: "m1",
      name: "qwen3:8b",
      status: "downloading",
      download_progress: 40,
      file_path: "/m/q.gguf",
      source_url: "https://r/x",
      recommended_settings: { context_size: 32768 },
      training_context: 40960,
    };
    const [read] = parseInstalled([entry]);
    expect(read).toMatchObject({ id: "m1", progress: 40, filePath: "/m/q.gguf", sourceUrl: "https://r/x", contextSize: 32768, trainingContext: 40960 });
    expect(parseInstalled({ models: [entry, 5, null] })).toHaveLength(1);
    expect(parseInstalled("nonsense")).toEqual([]);
  });
});

describe("remote catalogue", () => {
  test.each([
    ["🚀 Fast ✨ model 👍🏽", "Fast model"],
    ["Флаги 🇷🇺 и ❤️ сердце", "Флаги и сердце"],
    ["Семья 👨‍👩‍👧 рядом", "Семья рядом"],
    ["plain text", "plain text"],
  ])("pictographs stripped from %j", (text, expected) => {
    expect(stripPictographs(text)).toBe(expected);
  });

  test.each<[unknown, number | null]>([
    ["1.5M", 1_500_000],
    ["200K", 200_000],
    ["3B", 3_000_000_000],
    ["12,345", 12_345],
    [4200, 4200],
    ["lots", null],
    [null, null],
  ])("pulls %j", (raw, expected) => {
    expect(parsePulls(raw)).toBe(expected);
  });

  test.each<[unknown, number | null]>([
    [6_390, 6_390], // a tiny model's bytes stay bytes
    [5_200_000_000, 5.2e9],
    ["5.2 GB", 5.2e9],
    ["523MB", 523e6],
    ["12", 12],
    ["big", null],
    [-1, null],
  ])("tag size %j", (raw, bytes) => {
    expect(parseSize(raw)).toBe(bytes);
  });

  test.each([{}, { families: "x" }, null, []])("an answer without a families list is ignored: %j", (raw) => {
    expect(parseRemoteCatalogue(raw)).toBeNull();
  });

  const remote = {
    generated_at: "2026-05-31T00:00:00Z",
    families: [
      // A known family: a new tag, a remote size over the built-in one.
      { family: "qwen3", vendor: "Qwen", capabilities: ["thinking"], updated_days: 3, pulls: "6M", tags: [{ tag: "8b", size: 5_300_000_000 }, { tag: "32b", size: 20e9 }] },
      // New families: a note from the table, a description without pictographs.
      { family: "cogito", name: "Cogito", purpose: "reasoning", description: "🧠 Hybrid", tags: [{ tag: "3b", size: "2.2 GB", parameters: "3.6B" }, { tag: "70b" }] },
      { family: "newfam", purpose: "code", description: "🚀 Fast ✨ coder", capabilities: ["tools", "teleport"], tags: [{ tag: "7b", size: 4_100_000_000 }] },
      // A purpose the library does not have.
      { family: "whisper", purpose: "audio", tags: [{ tag: "1b", size: 1e9 }] },
    ],
  };

  test("merge: known families gain tags and fields, new ones join with their notes", () => {
    const { variants } = variantsOf({ remote, notes: { cogito: "Заметка о Cogito." } });
    const byFamily = new Map(variants.map((v) => [v.family, v]));
    expect(byFamily.has("whisper")).toBe(false);
    const qwen = variants.filter((v) => v.family === "qwen3");
    expect(qwen.map((v) => [v.id, v.sizeBytes])).toEqual([
      ["qwen3:8b", 5_300_000_000],
      ["qwen3:14b", 9_300_000_000],
      ["qwen3:32b", 20e9],
    ]);
    expect(qwen[0]).toMatchObject({ vendor: "Alibaba", capabilities: ["tools", "thinking"], pulls: 6_000_000, updatedDays: 4, fromServer: true });
    expect(byFamily.get("cogito")).toMatchObject({ note: "Заметка о Cogito.", purpose: "reasoning", sizeBytes: 2.2e9, parameters: "3.6B" });
    expect(byFamily.get("newfam")).toMatchObject({ note: "Fast coder", name: "newfam", capabilities: ["tools"], sizeBytes: 4.1e9, fromServer: true });
  });

  test("hidden: a remote family's variant without a size, and one the registry does not have", () => {
    const { variants, unsized } = variantsOf({
      remote,
      families: [...FIXTURE_FAMILIES, { family: "phi4", name: "Phi-4", vendor: "Microsoft", purpose: "general", capabilities: [], note: "Заметка.", tags: ["14b", "mini"] }],
      registry: { "gemma3:4b": 0 },
    });
    const ids = variants.map((v) => v.id);
    expect(ids).not.toContain("cogito:70b"); // remote, no size anywhere
    expect(ids).not.toContain("gemma3:4b"); // the registry has none
    expect(ids).toContain("phi4:14b"); // built-in without a size: shown, size unknown
    expect(variants.find((v) => v.id === "phi4:14b")).toMatchObject({ sizeBytes: null, fit: "unknown" });
    expect(unsized).toEqual(expect.arrayContaining(["cogito:70b", "phi4:14b", "phi4:mini"]));
    expect(unsized).not.toContain("gemma3:4b");
  });
});

describe("size precedence", () => {
  const catalogue = (remoteSize?: number) =>
    mergeCatalogue(
      FIXTURE_FAMILIES,
      remoteSize === undefined ? null : parseRemoteCatalogue({ families: [{ family: "qwen3", tags: [{ tag: "8b", size: remoteSize }] }] }),
      {},
      NOW,
    );
  const registry = (entry?: unknown): RegistryCache => parseRegistryCache(entry === undefined ? {} : { "qwen3:8b": entry });
  test.each<[string, number | undefined, unknown, Record<string, SizeRow>, { sizeBytes: number; parameters: string | null; quantization: string | null } | null]>([
    ["remote over registry and built-in", 6e9, { size: 5.5e9, parameters: "8.19B", quantization: "Q4_0" }, FIXTURE_SIZES, { sizeBytes: 6e9, parameters: "8.19B", quantization: "Q4_0" }],
    ["registry over built-in", undefined, { size: 5.5e9, parameters: "8.19B", quantization: "Q4_0" }, FIXTURE_SIZES, { sizeBytes: 5.5e9, parameters: "8.19B", quantization: "Q4_0" }],
    ["registry 0 hides the built-in size", undefined, 0, FIXTURE_SIZES, { sizeBytes: 0, parameters: "8.2B", quantization: "Q4_K_M" }],
    ["built-in alone", undefined, undefined, FIXTURE_SIZES, { sizeBytes: 5.2e9, parameters: "8.2B", quantization: "Q4_K_M" }],
    ["nothing known", undefined, undefined, {}, null],
  ])("%s", (_name, remoteSize, cached, builtin, expected) => {
    expect(sizeOf("qwen3:8b", catalogue(remoteSize), registry(cached), builtin)).toEqual(expected);
  });
});

describe("recommendation", () => {
  // Two 4 GB families tie on size at the middle preference; their bonuses
  // decide. alpha comes from the remote catalogue (150K pulls: no
  // popularity bonus), beta is built in (counted as 1,000,000 pulls).
  const families: BuiltinFamily[] = [
    { family: "beta", name: "Beta", vendor: "B", purpose: "general", capabilities: [], note: "", tags: ["4b"] },
    { family: "gamma", name: "Gamma", vendor: "G", purpose: "general", capabilities: [], note: "", tags: ["8b"] },
  ];
  const sizes: Record<string, SizeRow> = { "beta:4b": [4, "4B", "Q4"], "gamma:8b": [8, "8B", "Q4"], "alpha:4b": [4, "4B", "Q4"] };
  const alphaUpdated = (generatedDaysAgo: number) => ({
    generated_at: new Date(NOW - generatedDaysAgo * DAY).toISOString(),
    families: [{ family: "alpha", vendor: "A", purpose: "general", updated_days: 10, pulls: "150K", tags: [{ tag: "4b" }] }],
  });
  test.each([
    // 10 + 30 = 40 days: fresh (0.1) beats beta's popularity (0.07).
    [30, ["alpha:4b", "beta:4b", "gamma:8b"]],
    // 10 + 40 = 50 days: 0.06 no longer does.
    [40, ["beta:4b", "alpha:4b", "gamma:8b"]],
  ])("catalogue made %i days ago", (daysAgo, order) => {
    const { variants } = variantsOf({ families, sizes, remote: alphaUpdated(daysAgo), totalBytes: 64e9 });
    expect(recommend(variants, 0.5, 4).map((v) => v.id)).toEqual(order);
  });

  test("a screen's own points count with the score", () => {
    const { variants } = variantsOf({ families, sizes, remote: alphaUpdated(40), totalBytes: 64e9 });
    const favoured = recommend(variants, 0.5, 4, (v) => (v.family === "alpha" ? 0.02 : 0));
    expect(favoured.map((v) => v.id)).toEqual(["alpha:4b", "beta:4b", "gamma:8b"]);
  });

  test("a family without a vendor loses 0.06", () => {
    const { variants } = variantsOf({ families: families.map((f) => (f.family === "beta" ? { ...f, vendor: "" } : f)), sizes, remote: alphaUpdated(40), totalBytes: 64e9 });
    expect(recommend(variants, 0.5, 4).map((v) => v.id)).toEqual(["alpha:4b", "beta:4b", "gamma:8b"]);
  });

  test("preference picks the size; one variant per family line; no embeddings, specialised or too big", () => {
    const { variants } = variantsOf({ families: BUILTIN_FAMILIES as BuiltinFamily[], sizes: BUILTIN_SIZES, totalBytes: 16e9 });
    const all = recommend(variants, 1, 100);
    const lines = all.map((v) => familyBase(v.family));
    expect(new Set(lines).size).toBe(lines.length);
    expect(all.some((v) => v.purpose === "embedding" || v.specialized || v.fit === "too_big")).toBe(false);
    const largest = Math.max(...all.map((v) => v.sizeBytes!));
    expect(recommend(variants, 1, 1)[0].sizeBytes).toBeGreaterThan(largest * 0.6);
    expect(recommend(variants, 0, 1)[0].sizeBytes).toBeLessThan(largest * 0.2);
    expect(recommend(variants, 0.5, 4)).toHaveLength(4);
  });

  test.each([
    ["qwen2.5-coder", "qwen"],
    ["qwen3", "qwen"],
    ["deepseek-r1", "deepseek-r"],
    ["llama3.2-vision", "llama"],
    ["gpt-oss", "gpt-oss"],
    ["nomic-embed-text", "nomic-embed-text"],
  ])("family line of %s", (family, line) => {
    expect(familyBase(family)).toBe(line);
  });
});

describe("built-in data", () => {
  test("every built-in tag has a size row, and the named sizes are the registry's", () => {
    const missing = BUILTIN_FAMILIES.flatMap((f) => f.tags.map((t) => `${f.family}:${t}`)).filter((id) => !(id in BUILTIN_SIZES));
    expect(missing).toEqual([]);
    expect(BUILTIN_SIZES["qwen3:8b"]).toEqual([5.2, "8.2B", "Q4_K_M"]);
    expect(BUILTIN_SIZES["gemma3:1b"]).toEqual([0.8, "999.89M", "Q4_K_M"]);
    expect(BUILTIN_SIZES["gpt-oss:20b"]).toEqual([13.8, "20.9B", "MXFP4"]);
  });

  test("variants carry their family's fields", () => {
    const v: Variant | undefined = variantsOf({}).variants.find((x) => x.id === "gemma3:1b");
    expect(v).toMatchObject({ family: "gemma3", tag: "1b", vendor: "Google", required: Math.round(0.8e9 * 1.05 + 6e8), fit: "comfortable" });
  });
});
