// The tool routes a run records when it starts: for each offered tool, the
// server and tool it calls, and for background runs the permission decided
// in advance. The host refuses a start whose routes break its rules, so the
// rules are kept here too: ids, server ids and names are identifiers (not
// blank, at most 256 UTF-8 bytes, no control characters), annotations are
// the four MCP booleans only, and a connection binding is exactly its
// generation and its 64-hex-digit configuration digest.
import { decidePermission, type PermissionInput } from "./permission";
import type { ConnectionBinding, PermissionDecision, ToolEntry, ToolRoute } from "./types";

const IDENTIFIER_BYTES = 256;
// Unicode White_Space: a name made only of these is blank.
const BLANK = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;
// C0, DEL and C1 controls.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const DIGEST = /^[0-9a-f]{64}$/;
const HINTS = ["readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"] as const;
const encoder = new TextEncoder();

export function routeIdentifier(text: unknown): text is string {
  if (typeof text !== "string" || BLANK.test(text) || CONTROL.test(text)) return false;
  // A UTF-16 unit is at most 3 UTF-8 bytes: short names skip the encoding.
  return text.length * 3 <= IDENTIFIER_BYTES || encoder.encode(text).length <= IDENTIFIER_BYTES;
}

// A missing binding passes; a present one must have the host's shape.
export function bindingOk(binding: ConnectionBinding | undefined): boolean {
  if (binding === undefined) return true;
  if (binding === null || typeof binding !== "object" || Array.isArray(binding)) return false;
  const keys = Object.keys(binding);
  return keys.length === 2 && routeIdentifier(binding.generation) && typeof binding.configDigest === "string" && DIGEST.test(binding.configDigest);
}

export function routeAnnotations(entry: ToolEntry): ToolRoute["annotations"] | undefined {
  const source = entry.annotations;
  if (!source) return undefined;
  const hints: NonNullable<ToolRoute["annotations"]> = {};
  for (const hint of HINTS) if (typeof source[hint] === "boolean") hints[hint] = source[hint];
  return Object.keys(hints).length > 0 ? hints : undefined;
}

export interface RouteOptions {
  // Set for background runs: the decision recorded for each tool.
  permission?: (entry: ToolEntry) => PermissionDecision;
}

export function toolRoute(entry: ToolEntry, options: RouteOptions = {}): ToolRoute {
  const route: ToolRoute = { id: entry.safeName, serverId: entry.serverId, name: entry.mcpName };
  if (options.permission) route.permission = options.permission(entry);
  route.pinned = entry.pinned === true;
  const annotations = routeAnnotations(entry);
  if (annotations) route.annotations = annotations;
  if (entry.connectionBinding) route.connectionBinding = entry.connectionBinding;
  return route;
}

// One route per offered tool, in the tools' order.
export function toolRoutes(entries: readonly ToolEntry[], options: RouteOptions = {}): ToolRoute[] {
  return entries.map((entry) => toolRoute(entry, options));
}

// The routes of a background run: each carries the decision for its tool
// under the run's mode, rules and grants, since nobody is there to be
// asked; the engine resolves an "ask" through its permit request.
export function backgroundRoutes(entries: readonly ToolEntry[], context: Omit<PermissionInput, "entry">): ToolRoute[] {
  return toolRoutes(entries, { permission: (entry) => decidePermission({ ...context, entry }) });
}
