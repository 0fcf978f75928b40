// "Сверка истории Reziv" in Chromium, mounted with the page's own desktop
// bridge: the secure store, the MCP commands and the kernel command are
// answered by the fake shell, with a fake Reziv history behind them.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, expect, test } from "vitest";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage, type Handler } from "./harness";

const OFFICIAL = "https://api.reziv.ai/api/v1";
const SCOPE = { accountId: "u-1", workspaceId: "desktop" };
const TOKEN_KEY = "reziv-history-mcp:u-1:desktop:https%3A%2F%2Fapi.reziv.ai%2Fapi%2Fv1";

const harness = new BrowserHarness();
let p: FakePage;
let attempts: unknown[] = [];
let saved: unknown = { last: null, readOperations: 0 };

const generationOf = (id: unknown) => {
  const n = Number(String(id).replace(/\D/g, ""));
  return { id: `gen-${n}`, request_id: `req-${n}`, currency: "RUB", usage: { prompt_tokens: 100, completion_tokens: 10 }, cost: 0.1 };
};

const RESULT = {
  matched: 1234,
  ambiguous: 1,
  notFound: 2,
  unknownCost: 3,
  readOperations: 36,
  differences: [{ attemptId: "a1", field: "outputTokens", local: 8, history: 10 }],
};

const handlers: Record<string, Handler> = {
  mcp_start_http_server: () => ({ protocolVersion: "2025-06-18", _zendrikBinding: { generation: "1", configDigest: "abc" } }),
  mcp_list_tools: () => [
    { name: "get_generation", inputSchema: { type: "object", properties: { generation_id: { type: "string" } }, required: ["generation_id"] } },
    { name: "list_generations", inputSchema: { type: "object", properties: {} } },
  ],
  mcp_call_tool: (args) => ({ structuredContent: generationOf((args.arguments as Record<string, unknown>).generation_id) }),
  mcp_stop_server: () => null,
  agent_kernel_request: (args) => {
    const payload = args.payload as Record<string, unknown>;
    switch (payload.command) {
      case "Attempts":
        return { attempts, total: attempts.length };
      case "BeginAuxiliary":
        return { admitted: true, reservationId: payload.reservationId };
      case "ReconcileHistory":
        return RESULT;
      case "Reconciliations":
        return saved;
      case "Snapshot":
        return { id: payload.runId, revision: 3 };
      default:
        throw `Kernel: unsupported_command`;
    }
  },
};

beforeAll(async () => {
  await harness.start();
  p = await harness.open("", { handlers });
  const manifest = JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
  const entry = manifest["src/chat/reziv/index.ts"];
  await p.page.evaluate(`(async () => { window.__reziv = await import("./${entry.file}"); })()`);
});
afterAll(() => harness.stop());

// Mounts the panel for a run with `binding`; kernel requests go through the
// bridge's kernel command.
async function mount(binding: Record<string, unknown>) {
  await p.page.evaluate(
    ([binding, scope]) => {
      const w = window as never as Record<string, any>;
      w.__mounted?.unmount();
      document.getElementById("reziv-host")?.remove();
      const host = document.createElement("div");
      host.id = "reziv-host";
      document.body.prepend(host);
      const bridge = w.zendrikDesktop;
      const send = (command: string, fields: Record<string, unknown>) => bridge.agentKernelRequest({ command, scope, ...fields });
      w.__snapshots = [];
      w.__mounted = w.__reziv.mountRezivHistory(host, {
        runId: "run-1",
        chatId: "chat-1",
        scope,
        binding,
        profile: "normal-v2",
        bridge,
        requests: {
          attempts: (runId: string, offset: number, limit: number) => send("Attempts", { runId, offset, limit }),
          beginAuxiliary: (category: string, httpAllowance: number, reservationId: string, runId: string) =>
            send("BeginAuxiliary", { category, httpAllowance, reservationId, runId }),
          reconcileHistory: (runId: string, reconciliationId: string, batch: unknown) => send("ReconcileHistory", { runId, reconciliationId, batch }),
          reconciliations: (runId: string) => send("Reconciliations", { runId }),
          snapshot: (runId: string) => send("Snapshot", { runId }),
        },
        onSnapshot: (snapshot: unknown) => w.__snapshots.push(snapshot),
      });
    },
    [binding, SCOPE] as const,
  );
}

const panel = () => p.page.locator("#reziv-host section");
const button = (name: string) => p.page.locator("#reziv-host").getByRole("button", { name, exact: true });
const kernel = (command: string) =>
  p.callsOf("agent_kernel_request").map((c) => c.args.payload as Record<string, unknown>).filter((payload) => payload.command === command);
const alertText = () => p.page.locator("#reziv-host [role=alert]").textContent();

beforeEach(async () => {
  p.calls.length = 0;
  p.secrets.clear();
  attempts = [];
  await mount({ provider: "reziv", baseUrl: OFFICIAL, modelSourceUrl: OFFICIAL });
});

test("the panel shows only for runs on Reziv's official https base", async () => {
  await until(async () => (await panel().count()) === 1, "the panel", WAIT_MS);
  expect(await p.page.locator("#reziv-host h3").textContent()).toBe("Сверка истории Reziv");
  await mount({ provider: "reziv", baseUrl: "http://api.reziv.ai/api/v1" });
  await until(async () => (await panel().count()) === 0, "no panel", WAIT_MS);
  await mount({ provider: "api", baseUrl: "https://api.example.com/v1" });
  expect(await panel().count()).toBe(0);
  p.assertClean();
});

test("the token is saved under its account, workspace and upstream, and deleted again", async () => {
  await p.page.locator("#reziv-host input[type=password]").fill("  mcp-token-1 ");
  await button("Сохранить токен").click();
  await until(async () => (await p.page.locator("#reziv-host [role=status]").textContent()) === "Токен сохранён в защищённом хранилище.", "saved", WAIT_MS);
  // The key is global in the store: it names its account itself.
  expect([...p.secrets.entries()].map(([key, value]) => [key.split("\n")[1], value])).toEqual([[TOKEN_KEY, "mcp-token-1"]]);
  expect(await p.page.locator("#reziv-host input[type=password]").inputValue()).toBe("");
  await button("Удалить токен").click();
  await until(async () => (await p.page.locator("#reziv-host [role=status]").textContent()) === "Токен удалён.", "deleted", WAIT_MS);
  expect(p.secrets.size).toBe(0);
  p.assertClean();
});

test("without a token the MCP road asks for one and reads nothing", async () => {
  await button("Сверить через MCP").click();
  await until(async () => (await alertText()) === "Сохраните отдельный MCP-токен Reziv с правом history.read.", "token error", WAIT_MS);
  expect(p.callsOf("agent_kernel_request")).toEqual([]);
  expect(p.callsOf("mcp_start_http_server")).toEqual([]);
});

test("the 36th MCP operation ends the road: the partial batch is sent, the run refreshed, the result shown", async () => {
  p.secrets.set(`\n${TOKEN_KEY}`, "mcp-token-1");
  attempts = Array.from({ length: 40 }, (_, i) => ({ attemptId: `a${i}`, providerGenerationId: `gen-${i}`, providerRequestId: `req-${i}` }));
  await button("Сверить через MCP").click();
  await until(async () => (await alertText()) === "Достигнут предел сверки.", "the limit", WAIT_MS);
  expect(kernel("Attempts").map((a) => [a.offset, a.limit])).toEqual([[0, 128]]);
  expect(kernel("BeginAuxiliary")).toHaveLength(36);
  expect(kernel("BeginAuxiliary").every((a) => a.category === "history" && a.runId === "run-1")).toBe(true);
  const start = p.callsOf("mcp_start_http_server")[0].args;
  expect(start).toMatchObject({ url: "https://api.reziv.ai/mcp", bearer: "mcp-token-1", timeoutMs: 10000 });
  const calls = p.callsOf("mcp_call_tool");
  expect(calls).toHaveLength(34);
  expect(calls[0].args).toMatchObject({
    name: "get_generation",
    arguments: { generation_id: "gen-0" },
    context: { scope: SCOPE, chatId: "chat-1", runId: "run-1", connectionBinding: { generation: "1", configDigest: "abc" } },
  });
  const [reconcile] = kernel("ReconcileHistory");
  expect(reconcile.batch).toMatchObject({ version: 1, profile: "normal-v2", source: "mcp", status: "partial", readOperations: 36 });
  expect((reconcile.batch as { records: unknown[] }).records).toHaveLength(34);
  await until(async () => kernel("Snapshot").length === 1, "the refresh", WAIT_MS);
  expect(await p.page.evaluate(() => (window as never as { __snapshots: unknown[] }).__snapshots)).toEqual([{ id: "run-1", revision: 3 }]);
  await until(async () => p.callsOf("mcp_stop_server").length === 1, "the connection stopped", WAIT_MS);
  const result = await p.page.locator("#reziv-host dl").innerText();
  expect(result.replace(/\s+/g, " ")).toBe("Совпало: 1 234 Неоднозначно: 1 Не найдено: 2 Стоимость неизвестна: 3 Операций чтения MCP: 36");
  expect(await p.page.locator("#reziv-host caption").textContent()).toBe("Расхождения с историей Reziv");
  expect(await p.page.locator("#reziv-host tbody tr").innerText()).toBe("a1\toutputTokens\t8\t10");
  p.assertClean();
});

test("the manual import: the template, 262,144 bytes pass, 262,145 fail", async () => {
  attempts = [{ attemptId: "a1", providerGenerationId: "gen-1", providerRequestId: "req-1" }];
  const area = p.page.locator("#reziv-host textarea");
  await button("Подготовить шаблон").click();
  await until(async () => (await area.inputValue()) !== "", "the template", WAIT_MS);
  const template = JSON.parse(await area.inputValue());
  expect(template).toEqual({
    version: 1,
    profile: "normal-v2",
    records: [
      { generationId: "gen-1", requestId: "req-1", currency: "RUB", usage: { inputTokens: null, outputTokens: null, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null } },
    ],
  });
  template.records[0].usage.costRub = 0.75;
  // A Cyrillic profile takes two bytes a letter: the limit counts bytes.
  template.profile = "профиль";
  const text = JSON.stringify(template);
  const sized = (bytes: number) => text.slice(0, -1) + " ".repeat(bytes - Buffer.byteLength(text)) + "}";

  await area.fill(sized(262_145));
  await button("Сверить импорт").click();
  await until(async () => (await alertText()) === "Некорректные метаданные истории.", "the size refused", WAIT_MS);
  expect(kernel("ReconcileHistory")).toEqual([]);

  await area.fill(sized(262_144));
  await button("Сверить импорт").click();
  await until(async () => kernel("ReconcileHistory").length === 1, "the import sent", WAIT_MS);
  expect(kernel("ReconcileHistory")[0].batch).toMatchObject({ source: "manual", status: "complete", readOperations: 0, records: [{ usage: { costRub: 0.75 } }] });
  await until(async () => (await p.page.locator("#reziv-host [role=alert]").count()) === 0 && (await p.page.locator("#reziv-host dl").count()) === 1, "the result", WAIT_MS);

  template.records[0].currency = "USD";
  await area.fill(JSON.stringify(template));
  await button("Сверить импорт").click();
  await until(async () => (await alertText()) === "Некорректные метаданные истории.", "dollars refused", WAIT_MS);
  expect(kernel("ReconcileHistory")).toHaveLength(1);
  p.assertClean();
});

test("the saved reconciliation is read back, or said to be absent", async () => {
  saved = { last: null, readOperations: 0 };
  await button("Показать сохранённую сверку").click();
  await until(async () => (await p.page.locator("#reziv-host").innerText()).includes("Сохранённой сверки нет."), "none saved", WAIT_MS);
  saved = { last: { matched: 5, ambiguous: 0, notFound: 0, unknownCost: 1, differences: [] }, readOperations: 12 };
  await button("Показать сохранённую сверку").click();
  await until(async () => (await p.page.locator("#reziv-host dl").count()) === 1, "the saved result", WAIT_MS);
  expect((await p.page.locator("#reziv-host dl").innerText()).replace(/\s+/g, " ")).toBe(
    "Совпало: 5 Неоднозначно: 0 Не найдено: 0 Стоимость неизвестна: 1 Операций чтения MCP: 12",
  );
  expect(kernel("Reconciliations").map((r) => r.runId)).toEqual(["run-1", "run-1"]);
});
