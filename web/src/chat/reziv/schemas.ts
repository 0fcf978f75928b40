// The two history tools a reconciliation may use, found in the server's
// list and checked against their input schemas: get_generation must take
// a generation id or a request id as a string, under one of the names the
// history uses for it, and require nothing else; list_generations must
// require nothing and may take a cursor.
import { HistoryError } from "./texts";
import { object } from "./records";

export const GET_TOOL = "get_generation";
export const LIST_TOOL = "list_generations";
export const GENERATION_PARAMS = ["generation_id", "id", "generationId"] as const;
export const REQUEST_PARAMS = ["request_id", "requestId"] as const;
const CURSOR_PARAMS = ["cursor"] as const;

export interface HistoryTools {
  // The parameter names get_generation declares for each kind of id.
  get: { generation?: string; request?: string };
  // Present when list_generations can be used; its cursor parameter.
  list?: { cursor?: string };
}

interface Schema {
  properties: Record<string, unknown>;
  required: string[];
}

// An object schema's properties and required names; null when it is no
// usable object schema.
function schemaOf(tool: Record<string, unknown>): Schema | null {
  const schema = object(tool.inputSchema);
  if (!schema || schema.type !== "object") return null;
  const properties = schema.properties === undefined ? {} : object(schema.properties);
  const required = schema.required === undefined ? [] : schema.required;
  if (!properties || !Array.isArray(required) || !required.every((name) => typeof name === "string")) return null;
  return { properties, required };
}

// The first of `names` declared as a string parameter that may be sent
// alone.
function declared(schema: Schema, names: readonly string[]): string | undefined {
  return names.find((name) => {
    const property = object(schema.properties[name]);
    return property?.type === "string" && schema.required.every((r) => r === name);
  });
}

export function historyTools(listed: unknown): HistoryTools {
  const tools = (Array.isArray(listed) ? listed : (object(listed)?.tools ?? [])) as unknown[];
  const byName = new Map<string, Record<string, unknown>>();
  for (const raw of Array.isArray(tools) ? tools : []) {
    const tool = object(raw);
    if (tool && typeof tool.name === "string") byName.set(tool.name, tool);
  }
  const get = byName.get(GET_TOOL);
  const getSchema = get ? schemaOf(get) : null;
  if (!getSchema) throw new HistoryError("history_contract");
  const found: HistoryTools = { get: { generation: declared(getSchema, GENERATION_PARAMS), request: declared(getSchema, REQUEST_PARAMS) } };
  if (!found.get.generation && !found.get.request) throw new HistoryError("history_contract");
  const list = byName.get(LIST_TOOL);
  const listSchema = list ? schemaOf(list) : null;
  if (listSchema && listSchema.required.length === 0) {
    const cursor = CURSOR_PARAMS.find((name) => object(listSchema.properties[name])?.type === "string");
    found.list = cursor ? { cursor } : {};
  }
  return found;
}
