// @vitest-environment node
// A step of a run whose request names sources or is about documents
// offers source_list and document_read first.
import { describe, expect, test } from "vitest";
import { CATALOGUE, fixtureRun, tool } from "../../../../test/step-input-run";
import { buildStepInput } from ".";

const catalogue = [...CATALOGUE, tool("source_list"), tool("document_read")];
const kept = (request: Record<string, unknown>) =>
  buildStepInput(fixtureRun({ journal: { turns: [] }, request }), {
    model: { id: "api:m", window: 131_072 },
    tools: { catalogue, profile: "general", kivBound: false },
  }).report!.kept;

describe("the first tools of a step", () => {
  test.each<[string, Record<string, unknown>, string[]]>([
    ["sources recorded with the request", { text: "Сравни", sourcePaths: [{ id: "src_1", path: "/a" }] }, ["source_list"]],
    ["a relative path in the text", { text: "Сравни ./a и ./b" }, ["source_list"]],
    ["a document", { text: "Перескажи отчёт в PDF" }, ["document_read"]],
    ["both", { text: "Сравни ./a с таблицей" }, ["source_list", "document_read"]],
  ])("%s lead the tools offered", (_name, request, first) => {
    expect(kept(request).slice(1, 1 + first.length)).toEqual(first);
  });

  test("a request that names neither offers neither first", () => {
    expect(kept({ text: "Почини тест" }).slice(1, 3)).not.toContain("source_list");
  });
});
