import { describe, expect, test } from "vitest";
import type { Family, Fit, Variant } from "../types";
import { familyRows, filterRows, groupByPurpose, NO_FILTER, purposeCounts, sortRows, type CatalogueFilter } from "./catalogue";

function family(id: string, fields: Partial<Family> = {}): Family {
  return {
    family: id,
    name: id,
    vendor: "",
    purpose: "general",
    capabilities: [],
    note: "",
    tags: [],
    updatedDays: null,
    pulls: null,
    specialized: false,
    fromServer: false,
    ...fields,
  };
}

function variant(of: Family, tag: string, gb: number | null, fit: Fit = "comfortable", installed = false): Variant {
  return {
    ...of,
    id: `${of.family}:${tag}`,
    tag,
    sizeBytes: gb === null ? null : gb * 1e9,
    parameters: null,
    quantization: null,
    required: null,
    fit,
    installed,
    download: null,
  };
}

const QWEN = family("qwen3", { name: "Qwen 3", vendor: "Alibaba", capabilities: ["tools", "thinking"], note: "Сильная универсальная модель." });
const CODER = family("qwen2.5-coder", { name: "Qwen Coder", purpose: "code", capabilities: ["tools"] });
const LLAVA = family("llava", { name: "LLaVA", purpose: "vision", capabilities: ["vision"], tags: ["bakllava"] });
const EMBED = family("nomic-embed-text", { name: "Эмбеддер Nomic", purpose: "embedding", capabilities: ["embedding"] });
const HIDDEN = family("gone", { name: "Без вариантов" });
const FAMILIES = [QWEN, CODER, LLAVA, EMBED, HIDDEN];
const VARIANTS = [
  variant(QWEN, "8b", 5.2, "comfortable", true),
  variant(QWEN, "32b", 20, "too_big"),
  variant(CODER, "7b", 4.7, "tight"),
  variant(LLAVA, "13b", 8, "too_big"),
  variant(EMBED, "latest", 0.27),
];
const ROWS = familyRows(FAMILIES, VARIANTS);
const ids = (rows: { family: Family }[]) => rows.map((row) => row.family.family);
const filter = (fields: Partial<CatalogueFilter>) => ({ ...NO_FILTER, ...fields });

describe("catalogue filters", () => {
  test("a family without a visible variant is not listed", () => {
    expect(ids(ROWS)).toEqual(["qwen3", "qwen2.5-coder", "llava", "nomic-embed-text"]);
  });

  test.each([
    ["purpose", filter({ purpose: "code" }), ["qwen2.5-coder"]],
    ["capability", filter({ capability: "tools" }), ["qwen3", "qwen2.5-coder"]],
    ["installed only", filter({ installedOnly: true }), ["qwen3"]],
    ["fitting only: comfortable or tight", filter({ fitsOnly: true }), ["qwen3", "qwen2.5-coder", "nomic-embed-text"]],
    ["search in the note, any case", filter({ search: "УНИВЕРСАЛЬНАЯ" }), ["qwen3"]],
    ["search in a family tag", filter({ search: "bakllava" }), ["llava"]],
    ["search in a variant tag and the vendor, every word", filter({ search: "alibaba 32b" }), ["qwen3"]],
    ["search in a capability's label", filter({ search: "изображ" }), ["llava"]],
    ["search in the registry name", filter({ search: "coder" }), ["qwen2.5-coder"]],
    ["filters together", filter({ capability: "tools", fitsOnly: true, search: "qwen" }), ["qwen3", "qwen2.5-coder"]],
    ["nothing matches", filter({ purpose: "small" }), []],
  ])("%s", (_what, chosen, expected) => {
    expect(ids(filterRows(ROWS, chosen))).toEqual(expected);
  });

  test("purpose counts follow every other filter but the purpose itself", () => {
    expect(purposeCounts(ROWS, NO_FILTER)).toEqual({ all: 4, general: 1, code: 1, reasoning: 0, vision: 1, small: 0, embedding: 1 });
    expect(purposeCounts(ROWS, filter({ purpose: "code", capability: "tools" }))).toEqual({
      all: 2,
      general: 1,
      code: 1,
      reasoning: 0,
      vision: 0,
      small: 0,
      embedding: 0,
    });
  });
});

describe("catalogue order", () => {
  const unsized = family("mystery", { name: "Альфа" });
  const rows = familyRows([...FAMILIES, unsized], [...VARIANTS, variant(unsized, "1b", null)]);

  test.each([
    ["catalogue order", "catalogue" as const, ["qwen3", "qwen2.5-coder", "llava", "nomic-embed-text", "mystery"]],
    // Russian collation: Cyrillic names before Latin ones, case aside.
    ["name", "name" as const, ["mystery", "nomic-embed-text", "llava", "qwen3", "qwen2.5-coder"]],
    ["smallest variant first, families without a size last", "size" as const, ["nomic-embed-text", "qwen2.5-coder", "qwen3", "llava", "mystery"]],
  ])("%s", (_what, sort, expected) => {
    expect(ids(sortRows(rows, sort))).toEqual(expected);
  });

  test("grouping keeps the purposes' order and the sorted order inside each group", () => {
    const groups = groupByPurpose(sortRows(rows, "name"));
    expect(groups.map((g) => [g.purpose, ids(g.rows)])).toEqual([
      ["general", ["mystery", "qwen3"]],
      ["code", ["qwen2.5-coder"]],
      ["vision", ["llava"]],
      ["embedding", ["nomic-embed-text"]],
    ]);
  });
});
