// The product's kernel client in the page against the stand-in engine: a
// background run whose tool needs approval asks through the approval
// dialog and sends PermitWork; a lost Start answer is adopted by its command
// id; a second Start on a busy chat shows the engine's conflict text;
// steering keeps a lost steer's id and stops at the engine's limit; pause,
// resume, cancel and endRun act on the engine's runs.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage } from "./harness";
import { KernelRoute, cannedModel, type NativeHandler } from "./kernel-route";
import { storeHandlers } from "./kernel-page";
import { USER } from "./signed-in";
import { presetBudget } from "../../src/chat/execution-budget";

// A wide bound for conditions on a busy machine.
const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const chunk = () =>
  `${harness.origin}/${JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"))["src/chat/kernel/index.ts"].file}`;

const TOOL = { serverId: "notes", mcpName: "write", safeName: "notes_write", sourceIdentity: '["notes","write"]', description: "Записывает заметку", inputSchema: { type: "object" }, builtIn: false };
const RULES = { allow: [], deny: [], alwaysAllow: [] };
const SCOPE = { accountId: USER.id, workspaceId: "desktop" };

// The stream input of a chat's background run: one outside tool that the
// manual mode always asks about.
function streamInput(chatId: string, text = "Запиши заметку", resume?: { runId: string; interruptionId: string }) {
  const permission = { mode: "manual", rules: RULES, mailGrant: false, projectAlwaysApply: false };
  return {
    accountId: USER.id,
    chatId,
    provider: "openai",
    request: { text, messages: [], binding: { model: "m", provider: "openai", baseUrl: "http://127.0.0.1:9/v1" }, assistantId: `a-${chatId}`, storageKey: `k-${chatId}` },
    registry: [TOOL],
    internetForbidden: false,
    config: { text, modelId: "m", permissionMode: "manual", maxSteps: 8, executionBudget: presetBudget("normal-v2") },
    permission,
    // The page adds the executor's policy, a function.
    execution: { internetForbidden: false, chatTitle: "Заметки" },
    ...(resume ? { resume } : {}),
  };
}

interface StreamState {
  contents: string[];
  // The run's state in each projection.
  states: string[];
  runId: string | null;
  result: { runId: string; cancelled: boolean; text: string } | null;
  // The error's code and the text the chat shows for it.
  error: { code?: string; text: string } | null;
}

// What the tests keep on the page's window.
interface PageClient {
  stream(input: unknown, signal: AbortSignal, meta: { onProjection(p: { content: string; agentRun: Record<string, unknown> }): void; onRunId(id: string): void }): Promise<StreamState["result"]>;
  cancelChat(scope: unknown, chatId: string): Promise<string[]>;
  pauseChat(scope: unknown, chatId: string): Promise<string | null>;
  requestsFor(scope: unknown): unknown;
  steerChat(scope: unknown, chatId: string, runId: string | null, text: string): Promise<{ inputId: string }>;
}
interface PageWindow {
  __kernel: { createKernelClient(deps: unknown): PageClient; engineErrorText(error: unknown): string; endRun(requests: unknown, runId: string): Promise<void> };
  __controllers: Record<string, AbortController>;
  __clients: PageClient[];
  __executed: unknown[];
  __streams: Record<string, StreamState>;
  zendrikDesktop: { agentKernelRequest(payload: unknown): Promise<unknown>; agentKernelStatus(): Promise<unknown> };
}

// A page with the kernel chunk loaded and two kernel clients made (the
// second stands for another window on the same engine).
async function openPage(route: KernelRoute): Promise<FakePage> {
  const p = await harness.open("", { state: { step: "workspace", user: USER }, handlers: { ...storeHandlers, ...route.handlers() } });
  await p.page.locator(".workspace").waitFor();
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`import(${JSON.stringify(chunk())}).then((m) => { window.__kernel = m; })`);
  await p.page.evaluate(() => {
    const w = window as unknown as PageWindow;
    w.__executed = [];
    w.__streams = {};
    w.__controllers = {};
    const makeClient = () =>
      w.__kernel.createKernelClient({
        invoke: (payload: unknown) => w.zendrikDesktop.agentKernelRequest(payload),
        status: () => w.zendrikDesktop.agentKernelStatus(),
        execute: async (work: { toolName: string; arguments: unknown }) => {
          w.__executed.push({ tool: work.toolName, arguments: work.arguments });
          return { status: "succeeded", data: "заметка записана" };
        },
      });
    w.__clients = [makeClient(), makeClient()];
  });
  return p;
}

// Starts a stream on client `which`; its progress is kept under `name`.
function stream(p: FakePage, name: string, input: ReturnType<typeof streamInput>, which = 0) {
  return p.page.evaluate(
    ([n, sent, index]) => {
      const w = window as unknown as PageWindow;
      const state: StreamState = { contents: [], states: [], runId: null, result: null, error: null };
      w.__streams[n] = state;
      const controller = (w.__controllers[n] = new AbortController());
      const permission = sent.permission;
      const input = { ...sent, execution: { ...sent.execution, policy: () => permission } };
      w.__clients[index]
        .stream(input, controller.signal, {
          onProjection: (projection) => {
            state.contents.push(projection.content);
            state.states.push(String(projection.agentRun.state));
          },
          onRunId: (id) => (state.runId = id),
        })
        .then(
          (result) => (state.result = result),
          (error: { code?: string }) => (state.error = { code: error.code, text: w.__kernel.engineErrorText(error) }),
        );
    },
    [name, input, which] as const,
  );
}

const streamState = (p: FakePage, name: string) =>
  p.page.evaluate((n) => (window as unknown as PageWindow).__streams[n], name);

const settled = async (p: FakePage, name: string): Promise<StreamState> =>
  (await until(async () => {
    const state = await streamState(p, name);
    return state.result || state.error ? state : null;
  }, `the stream ${name} to end`, WAIT_MS))!;

const runIdOf = async (p: FakePage, name: string): Promise<string> =>
  (await until(async () => (await streamState(p, name)).runId, `the run of ${name}`, WAIT_MS))!;

const dialogShown = (p: FakePage) =>
  until(async () => ((await p.page.locator(".approval-dialog").count()) === 1 ? true : null), "the approval dialog", WAIT_MS);

// Steers the chat from client 0: the confirmed input's id, or the refusal.
const steer = (p: FakePage, chatId: string, text: string) =>
  p.page.evaluate(
    ([scope, chat, sent]) =>
      (window as unknown as PageWindow).__clients[0].steerChat(scope, chat, null, sent).then(
        (result) => ({ inputId: result.inputId, error: null }),
        (error: { code?: string; message: string }) => ({ inputId: null, error: { code: error.code, text: error.message } }),
      ),
    [SCOPE, chatId, text] as const,
  );

// Client 0's "Остановить" and "Отмена" of a chat, in the page.
const pauseChat = (p: FakePage, chatId: string) =>
  p.page.evaluate(([scope, chat]) => (window as unknown as PageWindow).__clients[0].pauseChat(scope, chat), [SCOPE, chatId] as const);
const cancelChat = (p: FakePage, chatId: string) =>
  p.page.evaluate(([scope, chat]) => (window as unknown as PageWindow).__clients[0].cancelChat(scope, chat), [SCOPE, chatId] as const);

// A model whose first answer is held until the test releases it.
function heldModel(reply: { text: string }) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const canned = cannedModel([reply]);
  const natives: NativeHandler = async (method, payload) => {
    if (method === "ModelOpen") await gate;
    return canned(method, payload);
  };
  return { natives, release };
}

// The run as the engine holds it.
const engineRun = (route: KernelRoute, runId: string) =>
  route.request({ command: "Snapshot", scope: SCOPE, runId }) as Promise<{ state: string; interruption?: { id: string } | null }>;

// The model never answers, so a run stays running.
const silentModel: NativeHandler = (method) => (method === "ModelOpen" ? new Promise(() => {}) : { error: "native_unavailable" });

const toolCall = (id: string) => ({ toolCalls: [{ id, name: "notes_write", arguments: { text: "купить хлеб" } }] });

describe("a background run on the engine", () => {
  let route: KernelRoute;
  let p: FakePage;
  beforeAll(async () => {
    route = await KernelRoute.start({ natives: cannedModel([toolCall("call-1"), { text: "Заметка готова" }, toolCall("call-2"), { text: "Не записал" }]) });
    p = await openPage(route);
  });
  afterAll(async () => {
    p?.assertClean();
    await route?.stop();
  });

  test("an approved interface tool is permitted, runs once and the run ends with the model's answer", async () => {
    await stream(p, "approved", streamInput("chat-approve"));
    await dialogShown(p);
    expect(await p.page.locator(".approval-dialog h2").innerText()).toBeTruthy();
    await p.page.getByRole("button", { name: "Разрешить один раз" }).click();

    const done = await settled(p, "approved");
    expect(done.error).toBeNull();
    expect(done.result).toMatchObject({ cancelled: false, text: "Заметка готова" });
    expect(await p.page.evaluate(() => (window as unknown as PageWindow).__executed)).toEqual([{ tool: "notes_write", arguments: { text: "купить хлеб" } }]);
    const permits = route.payloads.filter((payload) => payload.command === "PermitWork");
    expect(permits).toEqual([expect.objectContaining({ allowed: true })]);
    const claims = route.payloads.filter((payload) => payload.command === "Claim");
    const completes = route.payloads.filter((payload) => payload.command === "Complete");
    expect(claims.map((c) => c.workId)).toEqual([permits[0].workId]);
    expect(completes.map((c) => c.workId)).toEqual([permits[0].workId]);
    expect(done.contents.at(-1)).toContain("заметка записана");
  });

  test("a refused tool is reported to the run as the user's refusal and never runs", async () => {
    const before = route.payloads.length;
    await stream(p, "refused", streamInput("chat-refuse"));
    await dialogShown(p);
    await p.page.getByRole("button", { name: "Отклонить" }).click();

    const done = await settled(p, "refused");
    expect(done.result).toMatchObject({ cancelled: false, text: "Не записал" });
    expect(done.contents.at(-1)).toContain("Пользователь отклонил вызов notes_write.");
    const sent = route.payloads.slice(before);
    expect(sent.filter((payload) => payload.command === "PermitWork")).toEqual([expect.objectContaining({ allowed: false })]);
    expect(sent.some((payload) => payload.command === "Claim")).toBe(false);
    expect(await p.page.evaluate(() => (window as unknown as PageWindow).__executed)).toHaveLength(1);
  });

  test("a second Start on a chat whose run is still going gets the engine's conflict text", async () => {
    route.natives = silentModel;
    await stream(p, "first", streamInput("chat-busy"));
    await runIdOf(p, "first");

    // Another window's client, which does not know of the first run.
    await stream(p, "second", streamInput("chat-busy", "Ещё одна заметка"), 1);
    const second = await settled(p, "second");
    expect(second.error).toEqual({ code: "active_run_conflict", text: "В этом чате ещё есть незавершённая задача. Завершите её, чтобы начать новую." });

    await cancelChat(p, "chat-busy");
    expect((await settled(p, "first")).result).toMatchObject({ cancelled: true });
  });

  test("a steer whose answer is lost is resent with its id; a changed text waits; the 33rd steer is refused", async () => {
    route.natives = silentModel;
    await stream(p, "steered", streamInput("chat-steer"));
    const runId = await runIdOf(p, "steered");

    // The engine takes the first steer, but its answer never reaches the page.
    let lost = 1;
    p.handlers.agent_kernel_request = async (args) => {
      const answer = await route.request(args.payload as Record<string, unknown>);
      if ((args.payload as { command?: string }).command === "Steer" && lost > 0) {
        lost -= 1;
        throw "Kernel: engine_busy";
      }
      return answer;
    };
    expect((await steer(p, "chat-steer", "добавь тесты")).error?.code).toBe("engine_busy");
    expect((await steer(p, "chat-steer", "другой текст")).error).toEqual({
      code: "steering_pending",
      text: "Отправка прежнего уточнения ещё не подтверждена. Повторите его без изменений; новое отправьте после подтверждения.",
    });
    const confirmed = await steer(p, "chat-steer", "добавь тесты");
    expect(confirmed.error).toBeNull();
    const steers = route.payloads.filter((payload) => payload.command === "Steer");
    expect(steers.map((payload) => [payload.inputId, payload.text])).toEqual([
      [confirmed.inputId, "добавь тесты"],
      [confirmed.inputId, "добавь тесты"],
    ]);
    // The confirmed steer shows in the live run's content at once.
    expect((await streamState(p, "steered")).contents.at(-1)).toContain("добавь тесты");

    for (let n = 2; n <= 32; n += 1) expect((await steer(p, "chat-steer", `уточнение ${n}`)).error).toBeNull();
    expect((await steer(p, "chat-steer", "уточнение 33")).error).toEqual({ code: "steering_limit", text: "Достигнут лимит уточнений в одной задаче. Текст сохранён." });
    const run = (await route.request({ command: "Snapshot", scope: SCOPE, runId })) as { steering: { id: string }[] };
    expect(run.steering).toHaveLength(32);
    expect(new Set(run.steering.map((entry) => entry.id)).size).toBe(32);

    await cancelChat(p, "chat-steer");
    expect((await settled(p, "steered")).result).toMatchObject({ cancelled: true });
  });

  test("a paused live run is shown paused; resumed with its interruption it goes on to its answer", async () => {
    // The model's answer is held while the run is paused and resumed.
    const model = heldModel({ text: "Продолжил" });
    route.natives = model.natives;
    await stream(p, "paused", streamInput("chat-pause"));
    const runId = await runIdOf(p, "paused");
    await until(async () => ((await engineRun(route, runId)).state === "running" ? true : null), "the run running", WAIT_MS);

    expect(await pauseChat(p, "chat-pause")).toBe(runId);
    await until(async () => ((await streamState(p, "paused")).states.at(-1) === "paused" ? true : null), "the paused run shown", WAIT_MS);
    const interruption = (await engineRun(route, runId)).interruption;
    expect(interruption?.id).toBeTruthy();

    // The page stops following the paused run, then resumes it.
    await p.page.evaluate(() => (window as unknown as PageWindow).__controllers.paused.abort());
    await settled(p, "paused");
    await stream(p, "resumed", streamInput("chat-pause", "Запиши заметку", { runId, interruptionId: interruption!.id }));
    await until(async () => ((await engineRun(route, runId)).state === "running" ? true : null), "the run running again", WAIT_MS);
    model.release();
    const done = await settled(p, "resumed");
    expect(done.error).toBeNull();
    expect(done.result).toEqual({ runId, cancelled: false, text: "Продолжил" });
    const sent = route.payloads.filter((payload) => payload.command === "Pause" || payload.command === "Resume");
    expect(sent.map((payload) => [payload.command, payload.runId])).toEqual([
      ["Pause", runId],
      ["Resume", runId],
    ]);
    expect(sent[1].interruptionId).toBe(interruption!.id);
  });

  test("Отмена cancels the live run, and the chat's unfinished runs another window follows", async () => {
    route.natives = silentModel;
    const cancels = () => route.payloads.filter((payload) => payload.command === "Cancel").map((payload) => payload.runId);
    const before = cancels().length;

    // A run of another window: this page does not follow it.
    await stream(p, "elsewhere", streamInput("chat-cancel"), 1);
    const other = await runIdOf(p, "elsewhere");
    expect(await cancelChat(p, "chat-cancel")).toEqual([other]);
    expect((await settled(p, "elsewhere")).result).toMatchObject({ runId: other, cancelled: true });

    // The page's own live run.
    await stream(p, "live", streamInput("chat-cancel"));
    const live = await runIdOf(p, "live");
    expect(await cancelChat(p, "chat-cancel")).toEqual([live]);
    expect((await settled(p, "live")).result).toMatchObject({ runId: live, cancelled: true });
    expect(cancels().slice(before)).toEqual([other, live]);
    expect((await engineRun(route, other)).state).toBe("cancelled");
  });

  test("endRun ends a paused run, and a run already over counts as ended", async () => {
    route.natives = silentModel;
    await stream(p, "ending", streamInput("chat-end"), 1);
    const runId = await runIdOf(p, "ending");
    await until(async () => ((await engineRun(route, runId)).state === "running" ? true : null), "the run running", WAIT_MS);
    await route.request({ command: "Pause", scope: SCOPE, runId });
    const end = () =>
      p.page.evaluate(
        ([scope, id]) => {
          const w = window as unknown as PageWindow;
          return w.__kernel.endRun(w.__clients[0].requestsFor(scope), id).then(
            () => "ended",
            (error: { code?: string }) => error.code ?? "failed",
          );
        },
        [SCOPE, runId] as const,
      );
    expect(await end()).toBe("ended");
    expect((await engineRun(route, runId)).state).toBe("cancelled");
    expect(await end()).toBe("ended");
    // The stream ends either on the pause, when a poll came between the
    // pause and the end (a paused run waits for a continuation stream), or
    // on the cancellation.
    const done = await settled(p, "ending");
    if (done.error) expect(done.error.code).toBe("run_paused");
    else expect(done.result).toMatchObject({ cancelled: true });
  });
});

describe("a Start whose answer is lost", () => {
  let route: KernelRoute;
  let p: FakePage;
  beforeAll(async () => {
    route = await KernelRoute.start({ natives: cannedModel([{ text: "Принято" }]), control: { replies: { Start: { failAfter: "engine_busy" } } } });
    p = await openPage(route);
  });
  afterAll(async () => {
    p?.assertClean();
    await route?.stop();
  });

  test("the run the engine stored is adopted by its command id and followed to its end", async () => {
    await stream(p, "adopted", streamInput("chat-adopt"));
    const done = await settled(p, "adopted");
    expect(done.error).toBeNull();
    expect(done.result).toMatchObject({ cancelled: false, text: "Принято" });
    const commands = route.payloads.map((payload) => payload.command);
    expect(commands.slice(0, 2)).toEqual(["Start", "List"]);
    expect(commands.filter((command) => command === "Start")).toHaveLength(1);
    expect(done.result?.runId).toBe(done.runId);
  });
});
