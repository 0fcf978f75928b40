// The check of a tool's input schema before the tool is offered to a model:
// an object schema that is itself valid JSON Schema, whose references all
// resolve and whose patterns compile. The checker interprets schemas
// without generating code, so it runs under the page's CSP (no eval).
import { dereference, Validator, type Schema } from "@cfworker/json-schema";

export const SCHEMA_ERROR_CODE = "tool_schema_error";
export const SCHEMA_ERROR_TEXT = "Схема инструмента не прошла проверку. Инструмент исключён из каталога.";

// The draft-07 meta-schema, trimmed of titles and defaults: what a schema
// must look like. Keywords of later drafts ($defs, prefixItems, …) pass as
// unknown keywords, as they do in draft 7 itself.
const META: Schema = {
  $id: "urn:zendrik:meta-schema",
  definitions: {
    schemaArray: { type: "array", minItems: 1, items: { $ref: "#" } },
    nonNegativeInteger: { type: "integer", minimum: 0 },
    stringArray: { type: "array", items: { type: "string" }, uniqueItems: true },
    simpleTypes: { enum: ["array", "boolean", "integer", "null", "number", "object", "string"] },
  },
  type: ["object", "boolean"],
  properties: {
    $id: { type: "string" },
    $schema: { type: "string" },
    $ref: { type: "string" },
    $comment: { type: "string" },
    title: { type: "string" },
    description: { type: "string" },
    readOnly: { type: "boolean" },
    writeOnly: { type: "boolean" },
    examples: { type: "array" },
    multipleOf: { type: "number", exclusiveMinimum: 0 },
    maximum: { type: "number" },
    exclusiveMaximum: { type: "number" },
    minimum: { type: "number" },
    exclusiveMinimum: { type: "number" },
    maxLength: { $ref: "#/definitions/nonNegativeInteger" },
    minLength: { $ref: "#/definitions/nonNegativeInteger" },
    pattern: { type: "string", format: "regex" },
    additionalItems: { $ref: "#" },
    items: { anyOf: [{ $ref: "#" }, { $ref: "#/definitions/schemaArray" }] },
    maxItems: { $ref: "#/definitions/nonNegativeInteger" },
    minItems: { $ref: "#/definitions/nonNegativeInteger" },
    uniqueItems: { type: "boolean" },
    contains: { $ref: "#" },
    maxProperties: { $ref: "#/definitions/nonNegativeInteger" },
    minProperties: { $ref: "#/definitions/nonNegativeInteger" },
    required: { $ref: "#/definitions/stringArray" },
    additionalProperties: { $ref: "#" },
    definitions: { type: "object", additionalProperties: { $ref: "#" } },
    $defs: { type: "object", additionalProperties: { $ref: "#" } },
    properties: { type: "object", additionalProperties: { $ref: "#" } },
    patternProperties: { type: "object", additionalProperties: { $ref: "#" }, propertyNames: { format: "regex" } },
    dependencies: { type: "object", additionalProperties: { anyOf: [{ $ref: "#" }, { $ref: "#/definitions/stringArray" }] } },
    propertyNames: { $ref: "#" },
    enum: { type: "array" },
    type: {
      anyOf: [
        { $ref: "#/definitions/simpleTypes" },
        { type: "array", items: { $ref: "#/definitions/simpleTypes" }, minItems: 1, uniqueItems: true },
      ],
    },
    format: { type: "string" },
    contentMediaType: { type: "string" },
    contentEncoding: { type: "string" },
    if: { $ref: "#" },
    then: { $ref: "#" },
    else: { $ref: "#" },
    allOf: { $ref: "#/definitions/schemaArray" },
    anyOf: { $ref: "#/definitions/schemaArray" },
    oneOf: { $ref: "#/definitions/schemaArray" },
    not: { $ref: "#" },
  },
};

let meta: Validator | null = null;

function hasObjectType(schema: Record<string, unknown>): boolean {
  const type = schema.type;
  return type === "object" || (Array.isArray(type) && type.length === 1 && type[0] === "object");
}

// Every "$ref" in the schema, with the absolute address the checker gave it.
function references(node: unknown, out: string[]): void {
  if (Array.isArray(node)) {
    for (const item of node) references(item, out);
    return;
  }
  if (node === null || typeof node !== "object") return;
  const absolute = (node as { __absolute_ref__?: unknown }).__absolute_ref__;
  if (typeof absolute === "string") out.push(absolute);
  for (const value of Object.values(node)) references(value, out);
}

// Verdicts by schema text. The registry is rebuilt for every model step
// from the same server lists, and a full check costs far more than reading
// the text, so each distinct schema is checked once.
const VERDICTS_KEPT = 4_096;
const verdicts = new Map<string, boolean>();

// True when `schema` may describe a tool's arguments.
export function checkInputSchema(schema: unknown): boolean {
  if (schema === null || typeof schema !== "object" || Array.isArray(schema)) return false;
  if (!hasObjectType(schema as Record<string, unknown>)) return false;
  let text: string;
  try {
    text = JSON.stringify(schema);
  } catch {
    return false;
  }
  const known = verdicts.get(text);
  if (known !== undefined) return known;
  // The check reads a copy: the checker annotates the schema it reads, and
  // the entry's schema goes to the model unchanged.
  const verdict = checkCopy(JSON.parse(text) as Schema);
  if (verdicts.size >= VERDICTS_KEPT) verdicts.clear();
  verdicts.set(text, verdict);
  return verdict;
}

function checkCopy(copy: Schema): boolean {
  meta ??= new Validator(META, "7");
  if (!meta.validate(copy).valid) return false;
  try {
    const lookup = dereference(copy, Object.create(null) as Record<string, Schema | boolean>);
    const refs: string[] = [];
    references(copy, refs);
    return refs.every((ref) => resolves(ref, lookup));
  } catch {
    return false;
  }
}

// A reference resolves when its document is known and, for a JSON pointer
// fragment, the pointer leads to a schema inside it.
function resolves(ref: string, lookup: Record<string, Schema | boolean>): boolean {
  if (lookup[ref] !== undefined) return true;
  const hash = ref.indexOf("#");
  const base = hash < 0 ? ref : ref.slice(0, hash);
  const fragment = hash < 0 ? "" : ref.slice(hash + 1);
  let node: unknown = lookup[base] ?? lookup[base + "#"];
  if (node === undefined || !fragment.startsWith("/")) return false;
  for (const raw of fragment.slice(1).split("/")) {
    const key = decodeURIComponent(raw).replace(/~1/g, "/").replace(/~0/g, "~");
    if (node === null || typeof node !== "object" || !(key in node)) return false;
    node = (node as Record<string, unknown>)[key];
  }
  return typeof node === "boolean" || (node !== null && typeof node === "object");
}

// Forgets the verdicts (for measuring the first check of a list).
export function clearSchemaVerdicts(): void {
  verdicts.clear();
}
