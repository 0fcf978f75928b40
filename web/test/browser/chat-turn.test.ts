// A message of the open chat runs on the engine-backed route and its reply
// fills in as the run goes: the model's first step reasons and updates the
// plan, and while its second step is still streaming the reply already
// shows the reasoning and the plan's row, the status line runs and the
// composer offers "Остановить"; once the answer is in, the status line goes,
// the work stays under its group header and the composer sends again.
import { afterAll, beforeAll, expect, test } from "vitest";
import { sseChunks } from "../../../stand-ins/agent-engine/test/host.mjs";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, type NativeHandler } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const PLAN = [
  { step: "Собрать заметки", status: "completed" },
  { step: "Ответить", status: "in_progress" },
];
const REASONING = "Сначала составлю план";
const ANSWER = "План готов, отвечаю.";

// The first step reasons and calls the plan tool; the answer step's stream
// is held until the test lets it go.
function modelSteps(release: Promise<void>): NativeHandler {
  const streams = new Map<string, { held: boolean; chunks: string[] }>();
  return async (method, payload) => {
    if (method === "ModelOpen") {
      const body = JSON.parse(String(payload.body)) as { messages: { role: string }[] };
      const answering = body.messages[body.messages.length - 1].role === "tool";
      const chunks = answering
        ? sseChunks({ text: ANSWER })
        : sseChunks({ reasoning: REASONING, toolCalls: [{ id: "call-plan", name: "zendrik_update_plan", arguments: { plan: PLAN } }] });
      streams.set(String(payload.id), { held: answering, chunks });
      return { headers: { "content-type": "text/event-stream" }, status: 200 };
    }
    if (method === "ModelRead") {
      const stream = streams.get(String(payload.id));
      if (stream?.held) {
        await release;
        stream.held = false;
      }
      const data = stream?.chunks.shift();
      return data === undefined ? { done: true } : { data, done: false };
    }
    if (method === "ModelCancel") return { cancelled: true };
    return { error: "native_unavailable" };
  };
}

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
let letAnswer: () => void;

beforeAll(async () => {
  await harness.start();
  const release = new Promise<void>((resolve) => (letAnswer = resolve));
  route = await KernelRoute.start({ natives: modelSteps(release) });
  p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: { ...storeHandlers, ...route.handlers() },
    beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
  });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  letAnswer?.();
  await route.stop();
  await harness.stop();
});

// The last reply's group headers and row labels, in order, folded or not.
const replyLabels = () =>
  p.page
    .locator(".chat-message--assistant")
    .last()
    .evaluate((reply) => [...reply.querySelectorAll(".activity-row__label, .activity-group__header")].map((node) => node.textContent?.trim() ?? ""));

test("a message runs on the engine and its reply shows the reasoning and the plan's row while the answer still streams", async () => {
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.waitFor({ timeout: WAIT_MS });
  await field.fill("Составь план и ответь");
  await field.press("Enter");

  // The answer step is open: the first step's work is in the reply.
  const planRow = p.page.locator(".chat-message--assistant .activity-row__label", { hasText: "Обновил план: 1/2 этапа" });
  await planRow.waitFor({ timeout: WAIT_MS });
  await p.page.locator(".chat-message--assistant .activity-row__label", { hasText: "Размышлял" }).waitFor({ timeout: WAIT_MS });
  await p.page.locator(".activity-status").waitFor({ timeout: WAIT_MS });
  expect(await p.page.locator(".chat-view .composer-action").textContent()).toBe("Остановить");
  expect(await p.page.locator(".chat-message--assistant", { hasText: ANSWER }).count()).toBe(0);
  await until(() => route.engineNatives.filter((n) => n.method === "ModelOpen").length === 2 || null, "the answer step opened", WAIT_MS);

  letAnswer();
  await p.page.locator(".chat-message--assistant", { hasText: ANSWER }).waitFor({ timeout: WAIT_MS });
  await p.page.locator(".activity-status").waitFor({ state: "detached", timeout: WAIT_MS });
  expect(await p.page.locator(".chat-view .composer-action").textContent()).toBe("Отправить");
  // The finished work keeps its rows under one group header.
  expect(await replyLabels()).toEqual(["Использовано 1 инструмент, размышлял", "Размышлял", "Обновил план: 1/2 этапа"]);
  expect(route.payloads.filter((payload) => payload.command === "Start")).toHaveLength(1);
  p.assertClean();
});
