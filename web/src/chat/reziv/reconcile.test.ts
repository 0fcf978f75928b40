// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import { REZIV_API_BASE } from "../../models/providers";
import { fnv1a64 } from "../tools/registry";
import { reconcileImport, reconcileMcp, type HistoryContext } from "./actions";
import { historyRunFields, rezivUpstream } from "./eligibility";
import { fakeHistory, type FakeHistoryOptions } from "./fake-history.test-support";
import { historyTemplate, importedBatch } from "./manual";
import { mcpEndpoint, readHistoryMcp } from "./mcp";
import type { Attempt, HistoryBatch } from "./records";
import { HistoryError, historyErrorText } from "./texts";
import { tokenKey } from "./token";

const SCOPE = { accountId: "user 1", workspaceId: "desktop" };
const relay = (upstream: string) => `http://127.0.0.1:41000/${fnv1a64(new TextEncoder().encode(upstream))}/v1`;

describe("eligibility", () => {
  const cases: [string, Record<string, unknown> | null, boolean][] = [
    ["the official base", { provider: "reziv", baseUrl: REZIV_API_BASE }, true],
    ["the official base with a trailing slash and upper-case host", { provider: "reziv", baseUrl: "https://API.reziv.ai:443/api/v1/" }, true],
    ["the relay in front of the official base", { provider: "reziv", baseUrl: relay(REZIV_API_BASE), modelSourceUrl: relay(REZIV_API_BASE) }, true],
    ["plain http to the official host", { provider: "reziv", baseUrl: "http://api.reziv.ai/api/v1" }, false],
    ["another path", { provider: "reziv", baseUrl: "https://api.reziv.ai/v1" }, false],
    ["a longer path", { provider: "reziv", baseUrl: "https://api.reziv.ai/api/v1/x" }, false],
    ["another host", { provider: "reziv", baseUrl: "https://reziv.example/api/v1" }, false],
    ["a query", { provider: "reziv", baseUrl: "https://api.reziv.ai/api/v1?x=1" }, false],
    ["credentials in the address", { provider: "reziv", baseUrl: "https://u:p@api.reziv.ai/api/v1" }, false],
    ["the relay in front of another upstream", { provider: "reziv", baseUrl: relay("https://reziv.example/api/v1") }, false],
    ["the relay of the official base for another provider", { provider: "timeweb", baseUrl: relay(REZIV_API_BASE) }, false],
    ["a source address elsewhere", { provider: "reziv", baseUrl: REZIV_API_BASE, modelSourceUrl: "https://reziv.example/api/v1" }, false],
    ["no base", { provider: "reziv" }, false],
    ["no binding", null, false],
  ];
  test.each(cases)("%s", (_name, binding, eligible) => {
    expect(rezivUpstream(binding)).toBe(eligible ? REZIV_API_BASE : null);
  });

  test("the panel's fields come from the run the chat keeps", () => {
    const binding = { provider: "reziv", baseUrl: REZIV_API_BASE };
    const agentRun = { runId: "run-1", accounting: { scope: SCOPE, binding }, profile: "normal-v2", state: "completed" };
    expect(historyRunFields(agentRun)).toEqual({ runId: "run-1", scope: SCOPE, binding, profile: "normal-v2" });
    expect(historyRunFields({ runId: "run-1", accounting: { binding } })).toBeNull();
  });

  test("the token key names account, workspace and upstream, each URI-encoded", () => {
    expect(tokenKey("user 1", "desk:top", REZIV_API_BASE)).toBe(
      "reziv-history-mcp:user%201:desk%3Atop:https%3A%2F%2Fapi.reziv.ai%2Fapi%2Fv1",
    );
  });
});

const attempt = (n: number, generation = true): Attempt => ({
  attemptId: `a${n}`,
  generationId: generation ? `gen-${n}` : null,
  requestId: `req-${n}`,
});
const generation = (n: number, extra: Record<string, unknown> = {}) => ({
  id: `gen-${n}`,
  request_id: `req-${n}`,
  currency: "RUB",
  usage: { prompt_tokens: 100 + n, completion_tokens: 10 },
  cost: 0.5,
  ...extra,
});

function road(options: FakeHistoryOptions, attempts: Attempt[], extra: { signal?: AbortSignal; now?: () => number } = {}) {
  const fake = fakeHistory(options);
  let id = 0;
  const result = readHistoryMcp(
    { runId: "run-1", chatId: "chat-1", scope: SCOPE, profile: "normal-v2", upstream: REZIV_API_BASE, token: "tok", attempts },
    { requests: fake.requests, mcp: fake.bridge, newId: () => `id-${++id}`, ...extra },
  );
  return { fake, result };
}

describe("reading the history over MCP", () => {
  test("the 36th operation is the last: the limit stops the road and the batch is partial", async () => {
    const attempts = Array.from({ length: 40 }, (_, i) => attempt(i));
    const { fake, result } = road({ generations: attempts.map((_, i) => generation(i)) }, attempts);
    const { batch, error } = await result;
    expect(error?.code).toBe("history_limit");
    expect(historyErrorText(error)).toBe("Достигнут предел сверки.");
    // Connection, tool list, then 34 lookups.
    expect(fake.of("call")).toHaveLength(34);
    expect(batch).toMatchObject({ version: 1, profile: "normal-v2", source: "mcp", status: "partial", readOperations: 36 });
    expect(batch.records).toHaveLength(34);
    // Every step was admitted first, as a history request of this run.
    const admissions = fake.of("BeginAuxiliary");
    expect(admissions).toHaveLength(36);
    expect(admissions.every(([, category, allowance, , runId]) => category === "history" && allowance === 1 && runId === "run-1")).toBe(true);
    expect(fake.log.findIndex((e) => e[0] === "start")).toBe(1);
    expect(fake.log.at(-1)?.[0]).toBe("stop");
  });

  test("the connection is HTTP to the provider's MCP endpoint with the token and a 10 s timeout", async () => {
    const { fake, result } = road({ generations: [generation(1)] }, [attempt(1)]);
    const { batch, error } = await result;
    expect(error).toBeNull();
    expect(fake.of("start")[0][1]).toMatchObject({ url: mcpEndpoint(REZIV_API_BASE), bearer: "tok", timeoutMs: 10_000 });
    expect(batch.status).toBe("complete");
    expect(batch.records).toEqual([
      {
        generationId: "gen-1",
        requestId: "req-1",
        currency: "RUB",
        usage: { inputTokens: 101, outputTokens: 10, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null, costRub: 0.5 },
      },
    ]);
    const [, name, args, context] = fake.of("call")[0];
    expect([name, args]).toEqual(["get_generation", { generation_id: "gen-1" }]);
    expect(context).toMatchObject({ scope: SCOPE, chatId: "chat-1", runId: "run-1", connectionBinding: { generation: "g1", configDigest: "d1" } });
  });

  test("each id goes under the parameter name the schema declares", async () => {
    const tools = [
      { name: "get_generation", inputSchema: { type: "object", properties: { generationId: { type: "string" }, requestId: { type: "string" } } } },
    ];
    const { fake, result } = road({ tools, generations: [generation(1), generation(2)] }, [attempt(1), attempt(2, false)]);
    expect((await result).batch.records).toHaveLength(2);
    expect(fake.of("call").map((c) => c[2])).toEqual([{ generationId: "gen-1" }, { requestId: "req-2" }]);
  });

  test("attempts get_generation cannot look up are found on list pages, at most four", async () => {
    const getById = { name: "get_generation", inputSchema: { type: "object", properties: { id: { type: "string" } }, required: ["id"] } };
    const list = { name: "list_generations", inputSchema: { type: "object", properties: { cursor: { type: "string" } } } };
    const generations = Array.from({ length: 10 }, (_, i) => generation(i));
    const found = road({ tools: [getById, list], generations }, [attempt(5, false)]);
    const done = await found.result;
    expect(done.error).toBeNull();
    expect(done.batch.records.map((r) => r.requestId)).toEqual(["req-5"]);
    expect(found.fake.of("call").map((c) => c[2])).toEqual([{}, { cursor: "2" }, { cursor: "4" }]);

    const beyond = road({ tools: [getById, list], generations }, [attempt(9, false)]);
    const late = await beyond.result;
    expect(late.error?.code).toBe("history_limit");
    expect(late.batch.status).toBe("partial");
    expect(beyond.fake.of("call")).toHaveLength(4);
  });

  test("a missing or unusable get_generation schema breaks the contract", async () => {
    const cases = [
      [{ name: "list_generations", inputSchema: { type: "object" } }],
      [{ name: "get_generation", inputSchema: { type: "object", properties: { uuid: { type: "string" } } } }],
      [{ name: "get_generation", inputSchema: { type: "object", properties: { id: { type: "integer" } } } }],
      [{ name: "get_generation", inputSchema: { type: "object", properties: { id: { type: "string" } }, required: ["id", "account"] } }],
    ];
    for (const tools of cases) {
      const { fake, result } = road({ tools }, [attempt(1)]);
      const { batch, error } = await result;
      expect(error?.code).toBe("history_contract");
      expect(batch).toMatchObject({ status: "failed", readOperations: 2, records: [] });
      expect(fake.of("call")).toHaveLength(0);
    }
  });

  test("failures of the connection map to their codes", async () => {
    const cases: [unknown, string][] = [
      ["MCP HTTP 401: invalid token", "history_auth"],
      ["MCP HTTP 403", "history_auth"],
      ["MCP: deadline tools/call", "history_timeout"],
      ["MCP HTTP 502", "history_transport"],
      [{ code: "mcp_request_failed", message: "connection refused" }, "history_transport"],
    ];
    for (const [startError, code] of cases) {
      const { batch, error } = await road({ startError }, [attempt(1)]).result;
      expect([startError, error?.code]).toEqual([startError, code]);
      expect(batch.status).toBe(code === "history_timeout" ? "partial" : "failed");
    }
  });

  test("a refused admission stops before the step is sent", async () => {
    const { fake, result } = road({ admit: 2, generations: [generation(1)] }, [attempt(1)]);
    const { batch, error } = await result;
    expect(error?.code).toBe("history_limit");
    expect(batch.readOperations).toBe(2);
    expect(fake.of("call")).toHaveLength(0);
  });

  test("the user's cancellation and the 45 s deadline keep what was read", async () => {
    const controller = new AbortController();
    const attempts = [attempt(1), attempt(2), attempt(3)];
    const generations = [generation(1), generation(2), generation(3)];
    const cancelled = road({ generations }, attempts, { signal: controller.signal });
    controller.abort();
    const stopped = await cancelled.result;
    expect([stopped.batch.status, stopped.error?.code]).toEqual(["cancelled", "history_cancelled"]);

    // Cancelled while the connection starts: it is stopped once started.
    const pending = new AbortController();
    const starting = road({ generations }, attempts, { signal: pending.signal });
    let started!: (value: unknown) => void;
    starting.fake.bridge.mcpStartHttpServer = () => new Promise((resolve) => (started = resolve));
    await vi.waitFor(() => expect(started).toBeDefined());
    pending.abort();
    expect((await starting.result).batch).toMatchObject({ status: "cancelled", readOperations: 1 });
    expect(starting.fake.of("stop")).toEqual([]);
    started({ _zendrikBinding: { generation: "g", configDigest: "d" } });
    await vi.waitFor(() => expect(starting.fake.of("stop")).toHaveLength(1));

    // Each lookup takes 30 s: the third would start after the deadline.
    let clock = 0;
    const slow = road({ generations }, attempts, { now: () => clock });
    const call = slow.fake.bridge.mcpCallTool;
    slow.fake.bridge.mcpCallTool = async (...args) => {
      clock += 30_000;
      return call(...args);
    };
    const { batch, error } = await slow.result;
    expect(error?.code).toBe("history_timeout");
    expect(batch).toMatchObject({ status: "partial", readOperations: 4 });
    expect(batch.records.map((r) => r.generationId)).toEqual(["gen-1", "gen-2"]);
  });

  test("a run without provider ids makes no connection", async () => {
    const { fake, result } = road({}, []);
    expect((await result).batch).toMatchObject({ status: "complete", readOperations: 0, records: [] });
    expect(fake.log).toEqual([]);
  });

  test("a cost in another currency is left out; a generation the history lacks is no failure", async () => {
    const { batch, error } = await road({ generations: [generation(1, { currency: "USD", cost: 2 })] }, [attempt(1), attempt(2)]).result;
    expect(error).toBeNull();
    expect(batch.records).toHaveLength(1);
    expect(batch.records[0].currency).toBe("USD");
    expect(batch.records[0].usage).not.toHaveProperty("costRub");
  });
});

describe("the reconciliation actions", () => {
  function context(options: FakeHistoryOptions) {
    const fake = fakeHistory(options);
    const snapshots: unknown[] = [];
    const ctx: HistoryContext = {
      run: { runId: "run-1", chatId: "chat-1", scope: SCOPE, profile: "normal-v2", upstream: REZIV_API_BASE },
      requests: fake.requests,
      bridge: fake.bridge,
      onSnapshot: (s) => snapshots.push(s),
    };
    return { fake, ctx, snapshots };
  }

  test("without a stored token nothing is read", async () => {
    const { fake, ctx } = context({});
    const error = await reconcileMcp(ctx).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HistoryError);
    expect(historyErrorText(error)).toBe("Сохраните отдельный MCP-токен Reziv с правом history.read.");
    expect(fake.log).toEqual([]);
  });

  test("the MCP road pages the run's attempts, sends one batch under a fresh id, then refreshes the run", async () => {
    const secrets = new Map([[tokenKey(SCOPE.accountId, SCOPE.workspaceId, REZIV_API_BASE), "tok"]]);
    const attempts = [{ attemptId: "a1", providerGenerationId: "gen-1", providerRequestId: "req-1" }, { attemptId: "a2", providerRequestId: null }];
    const { fake, ctx, snapshots } = context({ secrets, attempts, generations: [generation(1)] });
    const done = await reconcileMcp(ctx);
    expect(fake.of("Attempts")).toEqual([["Attempts", "run-1", 0, 128]]);
    const [[, runId, reconciliationId, batch]] = fake.of("ReconcileHistory") as [string, string, string, HistoryBatch][];
    expect(runId).toBe("run-1");
    expect(reconciliationId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(batch).toMatchObject({ source: "mcp", status: "complete", readOperations: 3 });
    expect(fake.log.at(-1)).toEqual(["Snapshot", "run-1"]);
    expect(snapshots).toEqual([{ id: "run-1", revision: 7 }]);
    expect(done.outcome?.matched).toBe(1);
  });
});

describe("the manual import", () => {
  const attempts = [attempt(1), attempt(2, false)];

  // The template filled in, padded with blanks to exactly `bytes`.
  function filled(bytes: number): string {
    const template = JSON.parse(historyTemplate("normal-v2", attempts));
    template.records[0].usage = { ...template.records[0].usage, inputTokens: 12, costRub: 0.25 };
    const text = JSON.stringify(template);
    return text.slice(0, -1) + " ".repeat(bytes - new TextEncoder().encode(text).length) + "}";
  }

  test("the template lists the attempts' ids with empty usage and goes back as it is", () => {
    const batch = importedBatch(historyTemplate("normal-v2", attempts));
    expect(batch).toEqual({
      version: 1,
      profile: "normal-v2",
      source: "manual",
      readOperations: 0,
      status: "complete",
      records: [
        { generationId: "gen-1", requestId: "req-1", currency: "RUB", usage: { inputTokens: null, outputTokens: null, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null } },
        { generationId: null, requestId: "req-2", currency: "RUB", usage: { inputTokens: null, outputTokens: null, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null } },
      ],
    });
  });

  test("262,144 bytes pass and 262,145 fail", () => {
    expect(importedBatch(filled(262_144)).records[0].usage).toMatchObject({ inputTokens: 12, costRub: 0.25 });
    expect(() => importedBatch(filled(262_145))).toThrow("Некорректные метаданные истории.");
  });

  const record = (fields: Record<string, unknown>) =>
    JSON.stringify({ version: 1, profile: "p", records: [{ generationId: "g", requestId: "r", currency: "RUB", usage: {}, ...fields }] });
  const refused: [string, string][] = [
    ["a cost in dollars", record({ currency: "USD", usage: { costRub: 1 } })],
    ["a cost without a currency", record({ currency: null, usage: { costRub: 1 } })],
    ["a cost under another name", record({ usage: { costUsd: 1 } })],
    ["a negative count", record({ usage: { inputTokens: -1 } })],
    ["a fractional count", record({ usage: { outputTokens: 1.5 } })],
    ["a lower-case currency", record({ currency: "rub" })],
    ["a record without ids", record({ generationId: null, requestId: null })],
    ["an id with a blank", record({ generationId: "a b" })],
    ["a stray key", record({ note: "x" })],
    ["another version", JSON.stringify({ version: 2, profile: "p", records: [] })],
    ["129 records", JSON.stringify({ version: 1, profile: "p", records: Array(129).fill({ generationId: "g", requestId: null, currency: null, usage: {} }) })],
    ["no JSON", "{"],
  ];
  test.each(refused)("%s is refused", (_name, text) => {
    expect(() => importedBatch(text)).toThrow(HistoryError);
  });

  test("an import the kernel refuses shows the metadata text; a failed request the action's", async () => {
    const fake = fakeHistory();
    const ctx: HistoryContext = {
      run: { runId: "run-1", chatId: "chat-1", scope: SCOPE, profile: "p", upstream: REZIV_API_BASE },
      requests: { ...fake.requests, reconcileHistory: async () => Promise.reject(new Error("Kernel: history_metadata")) },
      bridge: fake.bridge,
    };
    const text = historyTemplate("p", attempts);
    expect(historyErrorText(await reconcileImport(ctx, text).catch((e: unknown) => e))).toBe("Некорректные метаданные истории.");
    ctx.requests.reconcileHistory = async () => Promise.reject(new Error("the desktop shell is not available"));
    expect(historyErrorText(await reconcileImport(ctx, text).catch((e: unknown) => e))).toBe(
      "Не удалось выполнить сверку. Проверьте формат метаданных или подключение MCP.",
    );
  });
});
