import { beforeEach, describe, expect, test } from "vitest";
import { decidePermission } from "./permission";
import { addAlwaysAllow, readToolRules, toolPattern, toolRulesKey } from "./rules";
import type { PermissionDecision, PermissionMode, ToolAnnotations, ToolEntry, ToolRules } from "./types";

const MODES: PermissionMode[] = ["auto", "manual", "acceptEdits", "plan", "bypass"];

function builtIn(serverId: string, name: string, annotations?: ToolAnnotations): ToolEntry {
  return { serverId, mcpName: name, safeName: name, sourceIdentity: JSON.stringify([serverId, name]), description: "", inputSchema: { type: "object" }, builtIn: true, annotations };
}

function mcp(serverId: string, name: string, annotations?: ToolAnnotations): ToolEntry {
  return { ...builtIn(serverId, name, annotations), safeName: `mcp_${serverId}_${name}_0000000000000000`, builtIn: false };
}

const rules = (over: Partial<ToolRules> = {}): ToolRules => ({ allow: [], deny: [], alwaysAllow: [], ...over });

const A: PermissionDecision = "allow";
const Q: PermissionDecision = "ask";
const D: PermissionDecision = "deny";

interface Case {
  entry: ToolEntry;
  rules?: ToolRules;
  mailGrant?: boolean;
  projectAlwaysApply?: boolean;
}

// Expected decisions in the order auto, manual, acceptEdits, plan, bypass.
const MATRIX: [string, Case, PermissionDecision[]][] = [
  ["a server-wide deny of web tools, even in bypass", { entry: builtIn("zendrik-web", "web_search", { readOnlyHint: true }), rules: rules({ deny: ["zendrik-web:*"] }) }, [D, D, D, D, D]],
  ["a deny of one tool over its always-allow", { entry: mcp("github", "create_issue"), rules: rules({ deny: ["github:create_issue"], alwaysAllow: ["github:*"] }) }, [D, D, D, D, D]],
  ["a tool outside the allow-list", { entry: mcp("gitlab", "list", { readOnlyHint: true }), rules: rules({ allow: ["github:*"] }) }, [D, D, D, D, D]],
  ["a read-only tool inside the allow-list", { entry: mcp("github", "list", { readOnlyHint: true }), rules: rules({ allow: ["github:*"] }) }, [A, A, A, A, A]],
  ["an unannotated tool inside the allow-list", { entry: mcp("github", "push"), rules: rules({ allow: ["github:push"] }) }, [Q, Q, Q, Q, A]],
  ["an always-allowed unannotated tool", { entry: mcp("github", "create_issue"), rules: rules({ alwaysAllow: ["github:create_issue"] }) }, [A, A, A, A, A]],
  ["a read-only tool", { entry: mcp("github", "list", { readOnlyHint: true }) }, [A, A, A, A, A]],
  ["an annotated non-destructive tool", { entry: mcp("github", "label", { readOnlyHint: false, destructiveHint: false }) }, [A, Q, Q, A, A]],
  ["an unannotated tool", { entry: mcp("github", "push") }, [Q, Q, Q, Q, A]],
  ["a tool that only says it is not read-only", { entry: mcp("github", "push", { readOnlyHint: false }) }, [Q, Q, Q, Q, A]],
  ["a tool marked destructive", { entry: mcp("github", "delete", { destructiveHint: true }) }, [Q, Q, Q, Q, A]],
  ["a built-in tool without hints", { entry: builtIn("zendrik-kiv", "kiv_propose") }, [Q, Q, Q, Q, A]],
  ["a project file edit", { entry: builtIn("zendrik-project", "project_write_file", { destructiveHint: true }) }, [A, Q, A, A, A]],
  ["a project file edit with always apply", { entry: builtIn("zendrik-project", "project_edit_file"), projectAlwaysApply: true }, [A, A, A, A, A]],
  ["a project directory", { entry: builtIn("zendrik-project", "project_make_dir") }, [A, Q, A, A, A]],
  ["a project command", { entry: builtIn("zendrik-project", "project_run_command") }, [A, Q, Q, A, A]],
  ["a job start, always-allowed", { entry: builtIn("zendrik-project", "project_job_start"), rules: rules({ alwaysAllow: ["zendrik-project:*"] }) }, [A, Q, Q, A, A]],
  ["reading mail without the chat grant", { entry: builtIn("zendrik-mail", "mail_read", { readOnlyHint: true }) }, [Q, Q, Q, Q, A]],
  ["reading mail with the chat grant", { entry: builtIn("zendrik-mail", "mail_read", { readOnlyHint: true }), mailGrant: true }, [A, A, A, A, A]],
  ["always-allowed mail without the grant", { entry: builtIn("zendrik-mail", "mail_list"), rules: rules({ alwaysAllow: ["zendrik-mail:*"] }) }, [Q, Q, Q, Q, A]],
  ["sending mail with the chat grant", { entry: builtIn("zendrik-mail", "mail_send"), mailGrant: true }, [Q, Q, Q, Q, A]],
  ["changing mail with the chat grant", { entry: builtIn("zendrik-mail", "mail_update"), mailGrant: true }, [Q, Q, Q, Q, A]],
  ["saving to memory", { entry: builtIn("zendrik-memory", "memory_save") }, [A, A, A, A, A]],
  ["saving to memory when denied", { entry: builtIn("zendrik-memory", "memory_save"), rules: rules({ deny: ["zendrik-memory:memory_save"] }) }, [D, D, D, D, D]],
  ["an MCP server that calls itself mail", { entry: mcp("zendrik-mail", "mail_send", { destructiveHint: false }) }, [A, Q, Q, A, A]],
];

describe("permission decision", () => {
  test.each(MATRIX)("%s", (_name, c, expected) => {
    const got = MODES.map((mode) =>
      decidePermission({ entry: c.entry, mode, rules: c.rules ?? rules(), mailGrant: c.mailGrant ?? false, projectAlwaysApply: c.projectAlwaysApply ?? false }),
    );
    expect(Object.fromEntries(MODES.map((m, i) => [m, got[i]]))).toEqual(Object.fromEntries(MODES.map((m, i) => [m, expected[i]])));
  });
});

describe("tool rules per account", () => {
  beforeEach(() => localStorage.clear());

  test("always-allow is stored under the account's key and read back once", () => {
    const entry = mcp("github", "create_issue");
    addAlwaysAllow("user-1", toolPattern(entry));
    addAlwaysAllow("user-1", toolPattern(entry));
    expect(toolRulesKey("user-1")).toBe("zendrik_desktop_tool_rules_v1:user-1");
    expect(JSON.parse(localStorage.getItem("zendrik_desktop_tool_rules_v1:user-1")!)).toEqual({ allow: [], deny: [], alwaysAllow: ["github:create_issue"] });
    expect(readToolRules("user-1").alwaysAllow).toEqual(["github:create_issue"]);
    expect(readToolRules("user-2")).toEqual(rules());
  });

  test.each([
    ["not JSON", "{"],
    ["not an object", "[1]"],
    ["lists of junk", JSON.stringify({ allow: "github:*", deny: [1, "", ":x", "srv:", "srv:x"], alwaysAllow: null })],
  ])("a stored record with %s reads as what is usable", (_name, text) => {
    localStorage.setItem(toolRulesKey("u"), text);
    const read = readToolRules("u");
    expect(read.allow).toEqual([]);
    expect(read.alwaysAllow).toEqual([]);
    expect(read.deny).toEqual(text.includes("srv:x") ? ["srv:x"] : []);
  });
});
