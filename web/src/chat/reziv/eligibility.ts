// Which runs may reconcile their usage with Reziv's history: those whose
// binding reaches Reziv's official API base over https. A Reziv binding
// usually names the loopback relay in front of the base; the relay's path
// starts with the FNV-1a 64 hash of the upstream it forwards to, so the
// relayed upstream is recognised without asking the native side.
import { REZIV_API_BASE } from "../../models/providers";
import { fnv1a64 } from "../tools/registry";

const RELAY_HOST = "127.0.0.1";
const encoder = new TextEncoder();

// An https address without user, query or fragment, as origin and path
// without trailing slashes; null for anything else.
function httpsBase(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "" || /[?#]/.test(text)) {
    return null;
  }
  return `${url.origin}${url.pathname.replace(/\/+$/, "")}`;
}

// The relay's address for an upstream: "/" + hash + the upstream's last
// version segment.
function relayPath(upstream: string): string {
  const version = /\/v\d+$/.exec(upstream)?.[0] ?? "";
  return `/${fnv1a64(encoder.encode(upstream))}${version}`;
}

function relaysOfficial(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  return url.protocol === "http:" && url.hostname === RELAY_HOST && url.search === "" && url.pathname.replace(/\/+$/, "") === relayPath(REZIV_API_BASE);
}

// The upstream base of a run eligible for history reconciliation, else null.
export function rezivUpstream(binding: Record<string, unknown> | null | undefined): string | null {
  if (!binding) return null;
  const bases = [binding.modelSourceUrl, binding.baseUrl].filter((v): v is string => typeof v === "string" && v !== "");
  if (bases.length === 0) return null;
  // Every base the binding names must lead to the official one.
  const official = bases.every((base) => httpsBase(base) === REZIV_API_BASE || (binding.provider === "reziv" && relaysOfficial(base)));
  return official ? REZIV_API_BASE : null;
}

// The panel's run fields from the run the chat keeps (its `agentRun`):
// id, account scope, binding and profile; null when the run lacks them.
export function historyRunFields(agentRun: Record<string, unknown> | null | undefined): {
  runId: string;
  scope: { accountId: string; workspaceId: string };
  binding: Record<string, unknown>;
  profile: string | null;
} | null {
  const accounting = agentRun?.accounting as { scope?: { accountId?: unknown; workspaceId?: unknown }; binding?: unknown } | undefined;
  const scope = accounting?.scope;
  const binding = accounting?.binding;
  if (typeof agentRun?.runId !== "string" || typeof scope?.accountId !== "string" || typeof scope.workspaceId !== "string") return null;
  if (!binding || typeof binding !== "object") return null;
  return {
    runId: agentRun.runId,
    scope: { accountId: scope.accountId, workspaceId: scope.workspaceId },
    binding: binding as Record<string, unknown>,
    profile: typeof agentRun.profile === "string" ? agentRun.profile : null,
  };
}
