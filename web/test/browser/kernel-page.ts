// A page for the kernel client's tests on the engine-backed route: the
// kernel chunk and the model-call chunk loaded, and any number of kernel
// clients made in it by name. Each client stands for one page load (its own
// executor id); dropping one and making another is what a reload does to
// the interface. Tools run by a client are recorded with its executor id;
// model steps of foreground runs take their streamed answers, in order, from
// a list the test fills (a step waits while the list is empty).
import { readFileSync } from "node:fs";
import path from "node:path";
import { distDir, until, WAIT_MS, type BrowserHarness, type FakePage, type Handler } from "./harness";
import type { KernelRoute } from "./kernel-route";
import { USER } from "./signed-in";
import { presetBudget } from "../../src/chat/execution-budget";

export { WAIT_MS };
export const SCOPE = { accountId: USER.id, workspaceId: "desktop" };

// The chat store and notifications a page with the kernel client calls.
export const storeHandlers: Record<string, Handler> = {
  chat_store_import: (args) => (args.chats as { chatId: string }[]).map((c) => c.chatId),
  chat_store_read: () => [],
  chat_store_write: () => true,
  chat_store_list: () => [],
  "plugin:notification|notify": () => null,
  "plugin:notification|is_permission_granted": () => true,
};

export interface Projection {
  content: string;
  agentRun: Record<string, unknown>;
}

export interface StreamState {
  projections: Projection[];
  runId: string | null;
  result: { runId: string; cancelled: boolean; text: string } | null;
  // The error's code and the text the chat shows for it.
  error: { code?: string; text: string } | null;
}

export interface Executed {
  client: string;
  executorId: string;
  tool: string;
  arguments: unknown;
}

interface PageClient {
  executorId: string;
  stream(input: unknown, signal: AbortSignal, meta: { onProjection(p: Projection): void; onRunId(id: string): void }): Promise<StreamState["result"]>;
  savedProjections(scope: unknown, chatId: string, background: boolean): Promise<(Projection & { runId: string; state: string })[]>;
  observeBackground(scope: unknown, chatId: string, options: unknown): Promise<void>;
}
export interface PageWindow {
  __kernel: { createKernelClient(deps: unknown): PageClient; engineErrorText(error: unknown): string };
  __call: { defaultSettings(): { capabilities: { networkAccess: boolean } } };
  __clients: Record<string, PageClient>;
  __controllers: Record<string, AbortController>;
  __executed: Executed[];
  __streams: Record<string, StreamState>;
  __observed: Record<string, { projections: Projection[]; errors: string[] }>;
  __replies: string[];
  __bodies: { messages: { role: string; content: unknown }[] }[];
  zendrikDesktop: { agentKernelRequest(payload: unknown): Promise<unknown>; agentKernelStatus(): Promise<unknown> };
}

const moduleUrl = (harness: BrowserHarness, source: string) =>
  `${harness.origin}/${JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"))[source].file}`;

export async function openKernelPage(harness: BrowserHarness, route: KernelRoute): Promise<FakePage> {
  const p = await harness.open("", { state: { step: "workspace", user: USER }, handlers: { ...storeHandlers, ...route.handlers() } });
  await p.page.locator(".workspace").waitFor();
  const kernel = JSON.stringify(moduleUrl(harness, "src/chat/kernel/index.ts"));
  const call = JSON.stringify(moduleUrl(harness, "src/models/call/index.ts"));
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`Promise.all([import(${kernel}), import(${call})]).then(([kernel, call]) => {
    Object.assign(window, { __kernel: kernel, __call: call, __clients: {}, __controllers: {}, __executed: [], __streams: {}, __observed: {}, __replies: [], __bodies: [] });
  })`);
  return p;
}

// Makes the client `name` (a new page load as far as the engine can tell)
// and answers its executor id. With `hangTools` its tools never finish, as
// when the page closes while a tool runs.
export function makeClient(p: FakePage, name: string, options: { hangTools?: boolean } = {}): Promise<string> {
  return p.page.evaluate(
    ([client, hangTools]) => {
      const w = window as unknown as PageWindow;
      // Settles only by the step's abort.
      const never = (signal?: AbortSignal | null) =>
        new Promise<never>((_, reject) => {
          const abort = () => reject(signal?.reason ?? new DOMException("aborted", "AbortError"));
          if (signal?.aborted) abort();
          else signal?.addEventListener("abort", abort);
        });
      w.__clients[client] = w.__kernel.createKernelClient({
        invoke: (payload: unknown) => w.zendrikDesktop.agentKernelRequest(payload),
        status: () => w.zendrikDesktop.agentKernelStatus(),
        execute: async (work: { executorId: string; toolName: string; arguments: unknown }) => {
          w.__executed.push({ client, executorId: work.executorId, tool: work.toolName, arguments: work.arguments });
          if (hangTools) return new Promise(() => {});
          return { status: "succeeded", data: "заметка записана" };
        },
        modelCall: {
          fetch: async (_url: string, init: RequestInit) => {
            w.__bodies.push(JSON.parse(String(init.body)));
            // With no answer queued yet, the step waits for the test to queue one.
            while (w.__replies.length === 0 && !init.signal?.aborted) await new Promise((resolve) => setTimeout(resolve, 20));
            const reply = w.__replies.shift();
            if (reply === undefined) return never(init.signal);
            return new Response(reply, { headers: { "content-type": "text/event-stream" } });
          },
        },
      });
      return w.__clients[client].executorId;
    },
    [name, options.hangTools === true] as const,
  );
}

// The model answers the next foreground steps take, in order.
export const queueReplies = (p: FakePage, replies: string[]) =>
  p.page.evaluate((sent) => (window as unknown as PageWindow).__replies.push(...sent), replies);

// The request bodies the foreground steps sent to the model.
export const modelBodies = (p: FakePage) => p.page.evaluate(() => (window as unknown as PageWindow).__bodies);
export const executed = (p: FakePage) => p.page.evaluate(() => (window as unknown as PageWindow).__executed);

// One streamed chat-completions answer, ended with its finish reason.
export function sse(deltas: Record<string, unknown>[], finish: string): string {
  const events = [...deltas.map((delta) => ({ choices: [{ index: 0, delta }] })), { choices: [{ index: 0, delta: {}, finish_reason: finish }] }];
  return events.map((event) => `data: ${JSON.stringify(event)}\n\n`).join("") + "data: [DONE]\n\n";
}
export const textReply = (text: string) => sse([{ content: text }], "stop");

const NOTES = { serverId: "notes", mcpName: "write", safeName: "notes_write", sourceIdentity: '["notes","write"]', description: "Записывает заметку", inputSchema: { type: "object" }, builtIn: false };
const POLICY = { mode: "bypass", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };
const BASE = "http://127.0.0.1:9/v1";

// The stream input of a chat's run: one outside tool that runs unasked. A
// foreground run gets the page's model.
export function runInput(chatId: string, options: { text?: string; foreground?: boolean; follow?: string } = {}) {
  const text = options.text ?? "Запиши заметку";
  return {
    accountId: USER.id,
    chatId,
    provider: "openai",
    request: { text, messages: [], binding: { model: "m", provider: "openai", baseUrl: BASE, modelSourceUrl: BASE }, assistantId: `a-${chatId}`, storageKey: `k-${chatId}` },
    registry: [NOTES],
    internetForbidden: false,
    config: { text, modelId: "m", permissionMode: "bypass", maxSteps: 8, executionBudget: presetBudget("normal-v2") },
    permission: POLICY,
    execution: { internetForbidden: false, chatTitle: "Заметки" },
    ...(options.follow ? { follow: { runId: options.follow } } : {}),
    foreground: options.foreground === true,
  };
}

// Starts a stream of client `client`; its progress is kept under `name`.
export function stream(p: FakePage, name: string, client: string, input: ReturnType<typeof runInput>) {
  return p.page.evaluate(
    ([n, c, sent]) => {
      const w = window as unknown as PageWindow;
      const state: StreamState = { projections: [], runId: null, result: null, error: null };
      w.__streams[n] = state;
      const controller = (w.__controllers[n] = new AbortController());
      const { foreground, ...rest } = sent;
      const input: Record<string, unknown> = { ...rest, execution: { ...sent.execution, policy: () => sent.permission } };
      if (foreground) {
        const settings = w.__call.defaultSettings();
        settings.capabilities.networkAccess = true;
        const base = sent.request.binding.baseUrl;
        input.model = {
          request: { settings, provider: "api", model: "m", endpoint: { base, headers: {}, agent: false, loopbackProxy: false }, key: "sk-test", contextSize: 32768 },
          step: { model: { id: "api:m", window: 32_768 }, tools: { catalogue: sent.registry, profile: "general", kivBound: false }, local: false },
        };
      }
      w.__clients[c]
        .stream(input, controller.signal, {
          onProjection: (projection) => state.projections.push({ content: projection.content, agentRun: projection.agentRun }),
          onRunId: (id) => (state.runId = id),
        })
        .then(
          (result) => (state.result = result),
          (error: { code?: string }) => (state.error = { code: error.code, text: w.__kernel.engineErrorText(error) }),
        );
    },
    [name, client, input] as const,
  );
}

// Drops a stream as a closing page does: its signal is aborted.
export const dropStream = (p: FakePage, name: string) => p.page.evaluate((n) => (window as unknown as PageWindow).__controllers[n].abort(), name);

export const streamState = (p: FakePage, name: string) => p.page.evaluate((n) => (window as unknown as PageWindow).__streams[n], name);

export const settled = async (p: FakePage, name: string): Promise<StreamState> =>
  (await until(async () => {
    const state = await streamState(p, name);
    return state.result || state.error ? state : null;
  }, `the stream ${name} to end`, WAIT_MS))!;

export const runIdOf = async (p: FakePage, name: string): Promise<string> =>
  (await until(async () => (await streamState(p, name)).runId, `the run of ${name}`, WAIT_MS))!;

// The chat's saved runs as client `client` reads them on opening the chat.
export const savedProjections = (p: FakePage, client: string, chatId: string, background: boolean) =>
  p.page.evaluate(
    ([c, scope, chat, bg]) => (window as unknown as PageWindow).__clients[c].savedProjections(scope, chat, bg),
    [client, SCOPE, chatId, background] as const,
  );

// Client `client` observes the chat's background run, as an open chat does.
export const observe = (p: FakePage, client: string, chatId: string) =>
  p.page.evaluate(
    ([c, scope, chat]) => {
      const w = window as unknown as PageWindow;
      const seen = (w.__observed[c] = { projections: [] as Projection[], errors: [] as string[] });
      const controller = (w.__controllers[`observe-${c}`] = new AbortController());
      const policy = { mode: "bypass", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };
      void w.__clients[c].observeBackground(scope, chat, {
        execution: { routes: [], scope, internetForbidden: false, policy: () => policy, chatTitle: "Заметки" },
        onProjection: (projection: Projection) => seen.projections.push({ content: projection.content, agentRun: projection.agentRun }),
        onError: (error: Error) => seen.errors.push(error.message),
        signal: controller.signal,
      });
    },
    [client, SCOPE, chatId] as const,
  );

export const observed = (p: FakePage, client: string) => p.page.evaluate((c) => (window as unknown as PageWindow).__observed[c], client);

// The run as the engine holds it.
export const engineRun = (route: KernelRoute, runId: string) =>
  route.request({ command: "Snapshot", scope: SCOPE, runId }) as Promise<{
    state: string;
    revision: number;
    error?: { code?: string; message?: string } | null;
    interaction?: Record<string, unknown> | null;
  }>;
