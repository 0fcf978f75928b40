// The check of a tool's input schema before the tool is offered to a model:
// an object schema that is itself well-formed JSON Schema, whose patterns
// compile and whose references all resolve in the JSON Schema checker's
// own reading of the document. The checker interprets schemas without
// generating code, so it runs under the page's CSP (no eval).
import { dereference, type Schema } from "@cfworker/json-schema";

export const SCHEMA_ERROR_CODE = "tool_schema_error";
export const SCHEMA_ERROR_TEXT = "Схема инструмента не прошла проверку. Инструмент исключён из каталога.";

// The keywords of draft 7 (and the later $defs, prefixItems,
// dependentSchemas) by the shape of their value, as the draft's
// meta-schema states them; a walk over these is what validating a schema
// against the meta-schema checks, at a small part of the cost.
const SCHEMA = new Set(["additionalItems", "contains", "additionalProperties", "propertyNames", "not", "if", "then", "else"]);
const SCHEMA_ARRAY = new Set(["allOf", "anyOf", "oneOf", "prefixItems"]);
const SCHEMA_MAP = new Set(["properties", "definitions", "$defs", "dependentSchemas"]);
const COUNT = new Set(["maxLength", "minLength", "maxItems", "minItems", "maxProperties", "minProperties", "minContains", "maxContains"]);
const NUMBER = new Set(["maximum", "exclusiveMaximum", "minimum", "exclusiveMinimum"]);
const TEXT = new Set(["$id", "$schema", "$ref", "$comment", "title", "description", "format", "contentMediaType", "contentEncoding"]);
const FLAG = new Set(["readOnly", "writeOnly", "uniqueItems"]);
const TYPES = new Set(["array", "boolean", "integer", "null", "number", "object", "string"]);
const MAX_DEPTH = 64;

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const isCount = (v: unknown) => typeof v === "number" && Number.isInteger(v) && v >= 0;
const uniqueStrings = (v: unknown) => Array.isArray(v) && v.every((s) => typeof s === "string") && new Set(v).size === v.length;

// A regular expression as the checker reads one: Unicode mode, no "\Z".
function isPattern(v: unknown): boolean {
  if (typeof v !== "string" || /[^\\]\\Z/.test(v)) return false;
  try {
    new RegExp(v, "u");
    return true;
  } catch {
    return false;
  }
}

function wellFormed(node: unknown, depth: number): boolean {
  if (typeof node === "boolean") return true;
  if (!isObject(node) || depth > MAX_DEPTH) return false;
  const sub = (v: unknown) => wellFormed(v, depth + 1);
  for (const key in node) {
    const v = node[key];
    let ok = true;
    if (SCHEMA.has(key)) ok = sub(v);
    else if (SCHEMA_ARRAY.has(key)) ok = Array.isArray(v) && (key === "prefixItems" || v.length > 0) && v.every(sub);
    else if (SCHEMA_MAP.has(key)) ok = isObject(v) && Object.values(v).every(sub);
    else if (COUNT.has(key)) ok = isCount(v);
    else if (NUMBER.has(key)) ok = typeof v === "number";
    else if (TEXT.has(key)) ok = typeof v === "string";
    else if (FLAG.has(key)) ok = typeof v === "boolean";
    else if (key === "items") ok = Array.isArray(v) ? v.length > 0 && v.every(sub) : sub(v);
    else if (key === "patternProperties") ok = isObject(v) && Object.keys(v).every(isPattern) && Object.values(v).every(sub);
    else if (key === "dependencies") ok = isObject(v) && Object.values(v).every((d) => (Array.isArray(d) ? uniqueStrings(d) : sub(d)));
    else if (key === "multipleOf") ok = typeof v === "number" && v > 0;
    else if (key === "pattern") ok = isPattern(v);
    else if (key === "required") ok = uniqueStrings(v);
    else if (key === "enum" || key === "examples") ok = Array.isArray(v);
    else if (key === "type") ok = Array.isArray(v) ? v.length > 0 && v.every((t) => TYPES.has(t)) && new Set(v).size === v.length : TYPES.has(v as string);
    if (!ok) return false;
  }
  return true;
}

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
  const verdict = wellFormed(schema, 0) && referencesResolve(text);
  if (verdicts.size >= VERDICTS_KEPT) verdicts.clear();
  verdicts.set(text, verdict);
  return verdict;
}

// Without references and identifiers (draft 4 names them "id", with a
// text value) there is nothing to resolve. Otherwise the checker reads a
// copy (it annotates what it reads, and the entry's schema goes to the
// model unchanged) and every reference must lead somewhere.
function referencesResolve(text: string): boolean {
  if (!/"\$(?:ref|id|recursiveRef)"|"id":"/.test(text)) return true;
  try {
    const copy = JSON.parse(text) as Schema;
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
