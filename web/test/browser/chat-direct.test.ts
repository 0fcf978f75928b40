// The open chat on the direct path: a host whose bridge has no kernel
// command gets the reply straight from the model (the OpenAI-compatible
// stand-in as a local LM Studio server, reached across origins). The reply
// streams into the thread piece by piece and is stored with its reasoning;
// a history beyond the window is compacted first; "Остановить" aborts.
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";
import { startOpenAiStandIn, type OpenAiStandIn } from "../openai-standin";

const harness = new BrowserHarness();
let standIn: OpenAiStandIn | undefined;
let p: FakePage;
const PIECES = Array.from({ length: 8 }, (_, i) => `часть${i + 1} `);
const chunk = (delta: object, finish: string | null = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });
// What the next opened chat reads from the store.
let stored: unknown[] = [];

beforeAll(async () => {
  await harness.start();
  standIn = await startOpenAiStandIn(["--cors", harness.origin]);
  const seed = { base: standIn.base, account: USER.id };
  p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: { ...storeHandlers, chat_store_read: () => stored },
    beforeLoad: (page) =>
      page.addInitScript((s) => {
        localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("lmstudio:standin-lm"));
        localStorage.setItem(`zendrik_desktop_model_providers_v1:${s.account}`, JSON.stringify({ lmstudio: { enabled: true, baseUrl: s.base } }));
        // The host's bridge without the kernel command.
        let bridge: Record<string, unknown> | undefined;
        Object.defineProperty(window, "zendrikDesktop", {
          configurable: true,
          get: () => bridge,
          set: (value: Record<string, unknown>) => {
            const { agentKernelRequest: _request, agentKernelStatus: _status, ...rest } = value;
            bridge = Object.freeze(rest);
          },
        });
      }, seed),
  });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  await harness.stop();
  await standIn?.stop();
});

const script = (answers: object[]) =>
  fetch(`${standIn!.control}/script`, { method: "POST", body: JSON.stringify({ path: "/v1/chat/completions", mode: "sequence", answers }) });
const sentBodies = async () =>
  ((await (await fetch(`${standIn!.control}/requests`)).json()) as { method: string; url: string; body: string }[])
    .filter((r) => r.method === "POST" && r.url === "/v1/chat/completions")
    .map((r) => JSON.parse(r.body));

interface Stored {
  role: string;
  content: string;
}

test("the direct path streams the model's reasoning and text into the thread and the store", async () => {
  await fetch(`${standIn!.control}/script`, {
    method: "POST",
    body: JSON.stringify({
      path: "/v1/chat/completions",
      mode: "gaps",
      gap_ms: 250,
      events: [chunk({ reasoning_content: "Думаю." }), ...PIECES.map((text) => chunk({ content: text })), chunk({}, "stop")],
    }),
  });
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.waitFor({ timeout: WAIT_MS });
  await field.fill("Привет");
  await field.press("Enter");

  const reply = p.page.locator(".chat-message--assistant");
  // Part of the reply is shown while the rest is still coming.
  await until(
    async () => {
      const text = (await reply.textContent().catch(() => null)) ?? "";
      return text.includes(PIECES[0].trim()) && !text.includes(PIECES.at(-1)!.trim());
    },
    "a partly streamed reply",
    WAIT_MS,
  );
  await reply.filter({ hasText: PIECES.at(-1)!.trim() }).waitFor({ timeout: WAIT_MS });

  const stored = await until(
    () =>
      p
        .callsOf("chat_store_write")
        .map((call) => (call.args.messages as Stored[] | undefined) ?? [])
        .find((messages) => messages.some((m) => m.role === "assistant" && m.content.endsWith(PIECES.join("")))),
    "the reply stored",
    WAIT_MS,
  );
  expect(stored!.map((m) => m.role)).toEqual(["user", "assistant"]);
  expect(stored![1].content).toBe(`<think>Думаю.</think>${PIECES.join("")}`);

  const requests = (await (await fetch(`${standIn!.control}/requests`)).json()) as { method: string; url: string; body: string }[];
  const sent = requests.filter((r) => r.method === "POST" && r.url === "/v1/chat/completions").map((r) => JSON.parse(r.body));
  expect(sent).toHaveLength(1);
  expect([sent[0].model, sent[0].stream, sent[0].temperature]).toEqual(["standin-lm", true, 0.7]);
  expect(sent[0].messages[0].role).toBe("system");
  expect(sent[0].messages.at(-1)).toEqual({ role: "user", content: "Привет" });
  expect(p.callsOf("agent_kernel_request")).toHaveLength(0);
  p.assertClean();
});

test("a history that outgrows the model's window is compacted before the turn, and the model gets the summary", async () => {
  await fetch(`${standIn!.control}/reset`, { method: "POST" });
  // Eight Russian messages of 4,800 characters: more than the character
  // budget of the stand-in's 16,384-token window. The six older ones are
  // summarised; the step's estimate counts Cyrillic at about two characters
  // per token, so they take two summary requests within the window.
  stored = Array.from({ length: 8 }, (_, i) => ({
    id: i % 2 === 0 ? `user-${i}` : `asst-${i}`,
    role: i % 2 === 0 ? "user" : "assistant",
    content: `${i}:${"слово ".repeat(800)}`,
    timestamp: 1_000 + i,
  }));
  const answer = (text: string) => ({ events: [chunk({ content: text }), chunk({}, "stop")] });
  await script([answer("Пользователь просил длинные тексты."), answer("Он просил их и дальше."), answer("Продолжаю.")]);
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  await p.page.locator(".chat-message--user", { hasText: "6:слово" }).waitFor({ timeout: WAIT_MS });
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.fill("Дальше");
  await field.press("Enter");

  await p.page.locator(".chat-message--assistant", { hasText: "Продолжаю." }).waitFor({ timeout: WAIT_MS });
  await p.page.getByText("Сжатая история").waitFor({ timeout: WAIT_MS });
  const [first, second, turn] = await sentBodies();
  for (const summary of [first, second]) {
    expect([summary.messages.length, summary.tools, summary.temperature, summary.max_tokens]).toEqual([1, undefined, 0.2, 4096]);
    expect(summary.messages[0].content).toContain("=== НАЧАЛО ДИАЛОГА ===");
  }
  expect(first.messages[0].content).toContain("0:слово");
  expect(first.messages[0].content).not.toContain("4:слово");
  expect(second.messages[0].content).toContain("4:слово");
  const system = (turn.messages as { role: string; content: string }[]).filter((m) => m.role === "system").map((m) => m.content);
  expect(system.some((text) => text.includes("— часть 1 из 2 —\nПользователь просил длинные тексты.") && text.includes("— часть 2 из 2 —\nОн просил их и дальше."))).toBe(true);
  expect(turn.messages.at(-1)).toEqual({ role: "user", content: "Дальше" });
  p.assertClean();
});

test("stopping a direct reply aborts the model's request and marks the reply cancelled", async () => {
  await fetch(`${standIn!.control}/reset`, { method: "POST" });
  stored = [];
  await fetch(`${standIn!.control}/script`, {
    method: "POST",
    body: JSON.stringify({ path: "/v1/chat/completions", mode: "hold", answer: { events: [chunk({ content: "Поздно." }), chunk({}, "stop")] } }),
  });
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.fill("Долгий вопрос");
  await field.press("Enter");
  await until(async () => (await sentBodies()).length === 1, "the model's request", WAIT_MS);

  await p.page.getByRole("button", { name: "Остановить" }).click();
  const closed = await until(
    async () => {
      const list = (await (await fetch(`${standIn!.control}/closed`)).json()) as { path: string }[];
      return list.length > 0 ? list : null;
    },
    "the request closed by the page",
    WAIT_MS,
  );
  expect(closed!.map((c) => c.path)).toEqual(["/v1/chat/completions"]);
  const cancelled = await until(
    () =>
      p
        .callsOf("chat_store_write")
        .map((call) => (call.args.messages as (Stored & { isCancelled?: boolean })[] | undefined) ?? [])
        .find((messages) => messages.some((m) => m.role === "user" && m.content === "Долгий вопрос") && messages.at(-1)?.isCancelled === true),
    "the cancelled reply stored",
    WAIT_MS,
  );
  expect(cancelled!.at(-1)).toMatchObject({ role: "assistant", content: "", isCancelled: true });
  await p.page.getByRole("button", { name: "Отправить" }).waitFor({ timeout: WAIT_MS });
  await fetch(`${standIn!.control}/release`, { method: "POST", body: JSON.stringify({ path: "/v1/chat/completions" }) });
  p.assertClean();
});
