// @vitest-environment node
import { beforeEach, describe, expect, test } from "vitest";
import { buildRegistry, checkedCounts, clearExclusions, fnv1a64, mcpSafeName, recentExclusions, sanitizeToolName, type ServerTools } from "./registry";
import { checkInputSchema } from "./schema";

const OBJECT = { type: "object", properties: {} };
const encode = (text: string) => new TextEncoder().encode(text);

describe("FNV-1a 64", () => {
  // Expected values printed by a separate Python one-off (a plain loop over
  // the UTF-8 bytes with Python's unbounded integers masked to 64 bits, and
  // json.dumps(..., ensure_ascii=False, separators=(",", ":")) for the
  // identity), not by this code.
  test.each([
    ["", "cbf29ce484222325"],
    ["a", "af63dc4c8601ec8c"],
    ["foobar", "85944171f73967e8"],
    ['["github","create_issue"]', "5db9f9dadb9befa4"],
    ['["gitlab","create_issue"]', "4d22a0a2d5b3888c"],
    ['["файлы","читать файл"]', "ca7095c14c290bae"],
    ['["srv","tool \\"q\\" \\\\ x"]', "b1fde02c44878493"],
    ['["",""]', "f3933dba1e878965"],
    ['["emoji","🚀 launch"]', "416c45589315fc31"],
    [JSON.stringify(["a".repeat(40), "b".repeat(80)]), "db77f827739edc2d"],
  ])("%j hashes to %s", (text, hex) => {
    expect(fnv1a64(encode(text))).toBe(hex);
  });

  test("the identity hashed is the JSON text of server and name", () => {
    expect(mcpSafeName("srv", 'tool "q" \\ x')).toMatch(/_b1fde02c44878493$/);
    expect(mcpSafeName("файлы", "читать файл")).toBe("mcp_tool_tool_ca7095c14c290bae");
  });
});

describe("sanitising", () => {
  test.each([
    ["create_issue", "create_issue"],
    ["read file", "read_file"],
    ["a..b//c", "a_b_c"],
    ["__x__", "x"],
    ["-keep-dashes-", "-keep-dashes-"],
    ["файл", "tool"],
    ["", "tool"],
    ["x".repeat(70) + "end", "x".repeat(61) + "end"],
  ])("%j becomes %j", (name, safe) => {
    expect(sanitizeToolName(name)).toBe(safe);
  });

  test.each([
    ["github", "create_issue", "mcp_github_create_issue_5db9f9dadb9befa4"],
    ["a-very-long-server-id", "tool", /^mcp_a-very-long-_tool_[0-9a-f]{16}$/],
    ["s", "n".repeat(40), new RegExp(`^mcp_s_${"n".repeat(27)}_[0-9a-f]{16}$`)],
  ])("server %j tool %j is named %s", (server, name, expected) => {
    const safe = mcpSafeName(server, name);
    if (typeof expected === "string") expect(safe).toBe(expected);
    else expect(safe).toMatch(expected);
    expect(safe).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
  });
});

const server = (serverId: string, tools: ServerTools["tools"], builtIn = false): ServerTools => ({ serverId, builtIn, tools });

describe("registry", () => {
  beforeEach(() => clearExclusions());

  test("two servers with one tool name get distinct names that differ only in the hash", () => {
    const result = buildRegistry([
      server("github", [{ name: "create_issue", inputSchema: OBJECT }]),
      server("gitlab", [{ name: "create_issue", inputSchema: OBJECT }]),
    ]);
    if (!result.ok) throw new Error(result.error.message);
    const [a, b] = result.entries.map((e) => e.safeName);
    expect(a).toBe("mcp_github_create_issue_5db9f9dadb9befa4");
    expect(b).toBe("mcp_gitlab_create_issue_4d22a0a2d5b3888c");
    expect(result.entries[0].sourceIdentity).toBe('["github","create_issue"]');
  });

  test("built-in tools keep their names and carry their hints", () => {
    const result = buildRegistry([
      server("zendrik-project", [{ name: "project_read_file", inputSchema: OBJECT, annotations: { readOnlyHint: true } }], true),
    ]);
    expect(result.ok && result.entries[0]).toMatchObject({ safeName: "project_read_file", builtIn: true, annotations: { readOnlyHint: true } });
  });

  test("a collision fails the whole catalogue; the same source twice does not", () => {
    const clash = buildRegistry([
      server("zendrik-project", [{ name: "tools_load", inputSchema: OBJECT }], true),
      server("zendrik-plugins", [{ name: "tools_load", inputSchema: OBJECT }], true),
    ]);
    expect(clash).toMatchObject({ ok: false, error: { code: "tool_name_collision", message: "Имена инструментов конфликтуют. Каталог не опубликован." } });
    const twice = buildRegistry([server("github", [{ name: "x", inputSchema: OBJECT }, { name: "x", inputSchema: OBJECT }])]);
    expect(twice.ok && twice.entries).toHaveLength(1);
  });

  test.each([
    ["zendrik-plugins", "zendrik_question", "Имя инструмента вопроса зарезервировано ядром."],
    ["zendrik-plugins", "zendrik_update_plan", "Имя инструмента плана зарезервировано ядром."],
    ["zendrik-agent", "anything", "Имя служебного инструмента зарезервировано ядром."],
  ])("built-in %s:%s fails with the reserved text", (serverId, name, message) => {
    const result = buildRegistry([server(serverId, [{ name, inputSchema: OBJECT }], true)]);
    expect(result).toMatchObject({ ok: false, error: { code: "reserved_tool_name", message } });
  });

  test("an external tool called like the question tool is renamed, so it reserves nothing", () => {
    const result = buildRegistry([server("srv", [{ name: "zendrik_question_x", inputSchema: OBJECT }])]);
    expect(result.ok).toBe(true);
  });

  test("tools with bad schemas or names are left out and recorded; the rest stay", () => {
    const result = buildRegistry([
      server("srv", [
        { name: "good", inputSchema: OBJECT },
        { name: "array", inputSchema: { type: "array" } },
        { name: "bad_type", inputSchema: { type: "object", properties: { a: { type: "text" } } } },
        { name: " ", inputSchema: OBJECT },
        { name: "bell\u0007", inputSchema: OBJECT },
        { name: "bound", inputSchema: OBJECT, connectionBinding: { generation: "g1" } },
      ]),
    ]);
    if (!result.ok) throw new Error(result.error.message);
    expect(result.entries.map((e) => e.mcpName)).toEqual(["good"]);
    expect(result.excluded.map((e) => [e.name, e.code])).toEqual([
      ["array", "tool_schema_error"],
      ["bad_type", "tool_schema_error"],
      [" ", "tool_route_error"],
      ["bell\u0007", "tool_route_error"],
      ["bound", "tool_route_error"],
    ]);
    expect(result.excluded[0].message).toBe("Схема инструмента не прошла проверку. Инструмент исключён из каталога.");
  });

  test("a server's list is read again only when it changes; its exclusions are recorded once", () => {
    const srv = server("srv", [{ name: "good", inputSchema: OBJECT }, { name: "bad", inputSchema: { type: "array" } }]);
    const first = buildRegistry([srv]);
    const again = buildRegistry([srv]);
    expect(again.ok && again.entries[0]).toBe(first.ok && first.entries[0]);
    expect(again.excluded).toEqual(first.excluded);
    expect(recentExclusions()).toHaveLength(1);
    srv.tools = [{ name: "other", inputSchema: OBJECT }];
    const changed = buildRegistry([srv]);
    expect(changed.ok && changed.entries.map((e) => e.mcpName)).toEqual(["other"]);
    expect(buildRegistry([{ ...srv, serverId: "zendrik-agent", builtIn: true }])).toMatchObject({ ok: false, error: { code: "reserved_tool_name" } });
  });

  test("only the last 128 exclusions are kept for display", () => {
    const tools = Array.from({ length: 130 }, (_, i) => ({ name: `t${i}`, inputSchema: { type: "string" } }));
    buildRegistry([server("srv", tools)]);
    expect(recentExclusions()).toHaveLength(128);
    expect(recentExclusions()[0].name).toBe("t2");
    expect(recentExclusions()[127].name).toBe("t129");
  });
});

describe("lists sent again", () => {
  beforeEach(() => clearExclusions());

  const entriesOf = (servers: ServerTools[]) => {
    const result = buildRegistry(servers);
    if (!result.ok) throw new Error(result.error.message);
    return result.entries;
  };
  // A fresh copy, as a server sends its list again: new objects, same content.
  const resent = (value: ServerTools): ServerTools => structuredClone(value);
  const binding = (generation: string) => ({ generation, configDigest: "ab".repeat(32) });

  test("an unchanged list keeps its entries and records its exclusions again", () => {
    const list = server("resend", [{ name: "good", inputSchema: OBJECT }, { name: "bad", inputSchema: { type: "array" } }]);
    const [first] = entriesOf([list]);
    const again = buildRegistry([resent(list)]);
    expect(again.ok && again.entries[0]).toBe(first);
    expect(again.excluded).toEqual([{ serverId: "resend", name: "bad", code: "tool_schema_error", message: expect.any(String) }]);
    expect(recentExclusions().map((e) => e.name)).toEqual(["bad", "bad"]);
  });

  test.each([
    ["description", { description: "Reads files." }, (e: { description: string }) => expect(e.description).toBe("Reads files.")],
    ["schema", { inputSchema: { type: "object", required: ["path"] } }, (e: { inputSchema: unknown }) => expect(e.inputSchema).toEqual({ type: "object", required: ["path"] })],
    ["hints", { annotations: { readOnlyHint: true } }, (e: { annotations?: unknown }) => expect(e.annotations).toEqual({ readOnlyHint: true })],
    ["pin", { pinned: true }, (e: { pinned?: boolean }) => expect(e.pinned).toBe(true)],
    ["binding", { connectionBinding: binding("g2") }, (e: { connectionBinding?: unknown }) => expect(e.connectionBinding).toEqual(binding("g2"))],
  ])("a tool whose %s changed gets a new entry; the others keep theirs", (_what, change, check) => {
    const tools = [
      { name: "read", description: "Reads.", inputSchema: OBJECT, connectionBinding: binding("g1") },
      { name: "other", inputSchema: OBJECT, connectionBinding: binding("g1") },
    ];
    const [read, other] = entriesOf([server(`changed-${_what}`, tools)]);
    const [readAgain, otherAgain] = entriesOf([server(`changed-${_what}`, [{ ...tools[0], ...change }, { ...tools[1] }])]);
    expect(readAgain).not.toBe(read);
    check(readAgain);
    expect(otherAgain).toBe(other);
  });

  test("a tool whose schema turned bad is left out; turned good again, it is offered", () => {
    const list = (inputSchema: unknown) => server("turns", [{ name: "t", inputSchema }]);
    expect(entriesOf([list(OBJECT)])).toHaveLength(1);
    const bad = buildRegistry([list({ type: "object", properties: { a: { type: "text" } } })]);
    expect(bad.ok && bad.entries).toEqual([]);
    expect(bad.excluded.map((e) => e.code)).toEqual(["tool_schema_error"]);
    expect(entriesOf([list(OBJECT)]).map((e) => e.mcpName)).toEqual(["t"]);
  });

  test("one tool declared alike by two servers, or as built-in and external, keeps separate entries", () => {
    const tool = { name: "search_issues", description: "Searches issues.", inputSchema: OBJECT };
    const [a, b] = entriesOf([server("tracker-a", [tool]), server("tracker-b", [{ ...tool }])]);
    expect([a.serverId, b.serverId]).toEqual(["tracker-a", "tracker-b"]);
    expect(a.safeName).toBe(mcpSafeName("tracker-a", "search_issues"));
    expect(b.safeName).toBe(mcpSafeName("tracker-b", "search_issues"));
    const [builtIn] = entriesOf([server("tracker-a", [{ ...tool }], true)]);
    expect(builtIn).toMatchObject({ safeName: "search_issues", builtIn: true });
    const [external] = entriesOf([server("tracker-a", [{ ...tool }])]);
    expect(external).toBe(a);
  });

  test("what is kept is bounded however many lists and tools pass", () => {
    for (let s = 0; s < 300; s += 1) {
      const tools = Array.from({ length: 20 }, (_, t) => ({ name: `tool_${t}`, description: `Tool ${t} of ${s}.`, inputSchema: OBJECT }));
      entriesOf([server(`many-${s}`, tools)]);
    }
    const kept = checkedCounts();
    expect(kept.servers).toBeLessThanOrEqual(256);
    expect(kept.definitions).toBeLessThanOrEqual(4_096);
    // a list dropped from what is kept is checked again, to the same result
    const [early] = entriesOf([server("many-0", [{ name: "tool_0", description: "Tool 0 of 0.", inputSchema: OBJECT }])]);
    expect(early).toMatchObject({ serverId: "many-0", mcpName: "tool_0", safeName: mcpSafeName("many-0", "tool_0") });
  });
});

// A schema nested `depth` levels deep through "items".
function nested(depth: number): Record<string, unknown> {
  let node: Record<string, unknown> = { type: "string" };
  for (let i = 0; i < depth; i += 1) node = { type: "array", items: node };
  return node;
}

describe("input schema check", () => {
  test.each([
    [{ type: "object" }, true],
    [{ type: "object", properties: { path: { type: "string", pattern: "^[a-z]+$" } }, required: ["path"] }, true],
    [{ type: "object", properties: { n: { $ref: "#/$defs/n" } }, $defs: { n: { type: "integer", minimum: 0 } } }, true],
    [{ type: "object", properties: { n: { $ref: "#/definitions/n" } }, definitions: { n: { type: "integer" } } }, true],
    [{ type: ["object"], additionalProperties: false }, true],
    [{ properties: {} }, false],
    [{ type: ["object", "null"] }, false],
    [{ type: "string" }, false],
    [null, false],
    [[], false],
    ["object", false],
    [{ type: "object", properties: { n: { $ref: "#/$defs/missing" } } }, false],
    [{ type: "object", properties: { p: { type: "string", pattern: "(" } } }, false],
    [{ type: "object", required: "path" }, false],
    [{ type: "object", properties: { n: { minimum: "1" } } }, false],
    [{ type: "object", properties: { n: { maxLength: -1 } } }, false],
    [{ type: "object", properties: { n: { anyOf: [] } } }, false],
    [{ type: "object", properties: { n: { allOf: [{ type: "string" }, { minimum: "0" }] } } }, false],
    [{ type: "object", properties: { n: { type: ["string", "string"] } } }, false],
    [{ type: "object", patternProperties: { "^x(": { type: "string" } } }, false],
    [{ type: "object", patternProperties: { "^x_": { type: "string" } }, dependencies: { a: ["b"], c: { required: ["d"] } } }, true],
    [{ type: "object", properties: { n: { items: [{ type: "string" }], additionalItems: false, oneOf: [true] } } }, true],
    [{ type: "object", properties: { id: { type: "string" } } }, true],
    [{ type: "object", properties: { a: { id: "x", type: "string" }, b: { id: "x", type: "string" } } }, false],
    [{ type: "object", properties: { n: nested(70) } }, false],
    [{ type: "object", properties: { n: nested(20) } }, true],
  ])("%j passes: %s", (schema, valid) => {
    expect(checkInputSchema(schema)).toBe(valid);
  });

  test("the checked schema is left as the server sent it", () => {
    const schema = { type: "object", properties: { n: { $ref: "#/$defs/n" } }, $defs: { n: { type: "integer" } } };
    const before = JSON.stringify(schema);
    checkInputSchema(schema);
    expect(Object.getOwnPropertyNames(schema.properties.n)).toEqual(["$ref"]);
    expect(JSON.stringify(schema)).toBe(before);
  });
});
