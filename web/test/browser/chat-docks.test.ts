// The run's docks in the open chat, on the engine-backed route: a steer
// typed while the reply streams is taken and shows in the reply; "Остановить"
// pauses the run, another word is refused and "Продолжай." continues it; a
// task paused at its limits goes on from its line, once with the reached
// limit given as much again and once through the budget dialog; a
// question of the run replaces the composer with its dock, answered with
// "Отправить" or put off with "Позже" and answered from the composer; the
// file changes of a stored reply are undone through the dialog, which shows
// the progress and a conflict; a chat opened again follows its background
// run into the stored reply; no CSP violation or page error.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, type NativeHandler } from "./kernel-route";
import { sseChunks } from "../../../stand-ins/agent-engine/test/host.mjs";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

type Reply = Parameters<typeof sseChunks>[0];
type Payload = Record<string, unknown>;

// A model whose replies the test hands out one by one; a reply given with
// `held` streams its first part and then waits until the test lets it go
// (or the engine cancels the stream).
class ScriptedModel {
  private readonly replies: { reply: Reply; held: boolean }[] = [];
  private readonly streams = new Map<string, { chunks: string[]; held: boolean; release: Promise<void>; go: () => void }>();
  opened = 0;

  // Replies a failed test left unused never reach the next one.
  reset() {
    this.replies.splice(0);
    this.release();
  }

  queue(reply: Reply, held = false) {
    this.replies.push({ reply, held });
  }

  // Lets every held stream finish.
  release() {
    for (const stream of this.streams.values()) stream.go();
  }

  readonly natives: NativeHandler = async (method, payload) => {
    const id = String(payload.id);
    if (method === "ModelOpen") {
      const next = this.replies.shift();
      if (!next) return { error: "no_more_replies" };
      this.opened += 1;
      let go = () => undefined as void;
      const release = new Promise<void>((resolve) => (go = resolve));
      this.streams.set(id, { chunks: sseChunks(next.reply), held: next.held, release, go });
      return { headers: { "content-type": "text/event-stream" }, status: 200 };
    }
    const stream = this.streams.get(id);
    if (method === "ModelRead") {
      if (!stream) return { done: true };
      if (stream.held && stream.chunks.length < 3) await stream.release;
      const data = stream.chunks.shift();
      return data === undefined ? { done: true } : { data, done: false };
    }
    if (method === "ModelCancel") {
      stream?.go();
      if (stream) stream.chunks = [];
      return { cancelled: true };
    }
    return { error: "native_unavailable" };
  };
}

const harness = new BrowserHarness();
const model = new ScriptedModel();
let route: KernelRoute;

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ natives: model.natives });
});
beforeEach(() => model.reset());
afterAll(async () => {
  await route.stop();
  await harness.stop();
});

const sent = (command: string, from = 0) => route.payloads.slice(from).filter((payload) => payload.command === command);

async function openChat(): Promise<FakePage> {
  const p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: { ...storeHandlers, ...route.handlers() },
    beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
  });
  await p.page.locator(".workspace").waitFor();
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  await p.page.getByRole("textbox", { name: "Сообщение" }).waitFor({ timeout: WAIT_MS });
  return p;
}

const composer = (p: FakePage) => p.page.getByRole("textbox", { name: "Сообщение" });
async function type(p: FakePage, text: string) {
  await composer(p).fill(text);
  await composer(p).press("Enter");
}
const reply = (p: FakePage, text: string) => p.page.locator(".chat-message--assistant", { hasText: text }).first().waitFor({ timeout: WAIT_MS });
const stopButton = (p: FakePage) => p.page.getByRole("button", { name: "Остановить", exact: true });
const tool = (id: string, name: string, args: Record<string, unknown>) => ({ toolCalls: [{ id, name, arguments: args }] });

describe("a streaming run", () => {
  test("a steer typed while the reply streams is taken by the run and shows in the reply", async () => {
    const p = await openChat();
    model.queue(tool("call-plan", "zendrik_update_plan", { plan: [{ title: "Собрать данные", status: "in_progress" }] }), true);
    model.queue({ text: "План учтён со сроками." });
    const started = route.payloads.length;
    await type(p, "Составь план");
    await stopButton(p).waitFor({ timeout: WAIT_MS });
    // A steer needs the run the engine started: it is followed once the
    // Start has answered (before that a steer is refused, its text kept).
    await until(() => sent("Snapshot", started).length > 0, "the run followed", WAIT_MS);

    const from = route.payloads.length;
    await composer(p).fill("Добавь сроки");
    await p.page.getByRole("button", { name: "Уточнить задачу" }).click();
    await until(() => sent("Steer", from).find((payload) => payload.text === "Добавь сроки"), "the steer sent", WAIT_MS);
    await until(async () => (await composer(p).inputValue()) === "", "the composer emptied", WAIT_MS);
    model.release();

    await reply(p, "План учтён со сроками.");
    await p.page.locator(".chat-message--assistant", { hasText: "Уточнение задачи" }).waitFor({ timeout: WAIT_MS });
    p.assertClean();
  });

  test("«Остановить» pauses the run; another word is refused and «Продолжай.» continues it", async () => {
    const p = await openChat();
    model.queue({ text: "Начинаю длинный ответ" }, true);
    model.queue({ text: "Продолжил и закончил." });
    await type(p, "Расскажи подробно");
    await stopButton(p).click();
    await until(() => sent("Pause").length > 0, "the run paused", WAIT_MS);
    await p.page.getByRole("button", { name: "Отправить" }).waitFor({ timeout: WAIT_MS });

    const from = route.payloads.length;
    await type(p, "Новая тема");
    await p.page.getByText("Напишите «Продолжай», чтобы продолжить сохранённую работу.", { exact: false }).waitFor({ timeout: WAIT_MS });
    expect(sent("Start", from)).toHaveLength(0);
    expect(sent("Resume", from)).toHaveLength(0);

    await type(p, "Продолжай.");
    await reply(p, "Продолжил и закончил.");
    expect(sent("Resume", from)).toHaveLength(1);
    expect(sent("Start", from)).toHaveLength(0);
    // The continuation lands in the paused reply, not in a new one.
    expect(await p.page.locator(".chat-message--assistant").count()).toBe(1);
    p.assertClean();
  });
});

describe("a run paused at its limits", () => {
  test("continues from its line: the reached limit given as much again, then raised in the budget dialog", async () => {
    const p = await openChat();
    const chatId = await p.page.locator(".chat-view").getAttribute("data-chat-id");
    // One model request for this chat's tasks: the second step pauses the run.
    await p.page.evaluate(
      ([key]) =>
        localStorage.setItem(
          key,
          JSON.stringify({ executionBudget: { version: 2, profile: "custom-v1", modelRequests: 1, httpAttempts: 192, activeMs: 3_600_000, totalTokens: 4_000_000 } }),
        ),
      [`zendrik-desktop.chat-preferences.${USER.id}/${chatId}`] as const,
    );
    model.queue(tool("call-plan", "zendrik_update_plan", { plan: [{ title: "Шаг", status: "in_progress" }] }));
    model.queue(tool("call-plan-2", "zendrik_update_plan", { plan: [{ title: "Шаг", status: "completed" }] }));
    model.queue({ text: "Продолжил с новым лимитом." });
    const from = route.payloads.length;
    const opened = model.opened;
    await type(p, "Большая задача");
    const bar = p.page.locator(".run-line__state");
    await bar.getByText("Достигнут выбранный лимит запросов.").waitFor({ timeout: WAIT_MS });

    // "Продолжить" gives the reached limit as much again; the run stops at it once more.
    await bar.getByRole("button", { name: "Продолжить", exact: true }).click();
    await until(() => sent("Resume", from)[0], "the first continuation", WAIT_MS);
    expect(sent("Resume", from)[0].executionBudget).toMatchObject({ modelRequests: 2, httpAttempts: 192 });
    await until(
      async () => model.opened === opened + 2 && (await p.page.locator(".chat-message--assistant[aria-busy]").count()) === 0,
      "the second step and the pause after it",
      WAIT_MS,
    );
    await bar.getByRole("button", { name: "Изменить лимит" }).waitFor({ timeout: WAIT_MS });

    await type(p, "Продолжай");
    await p.page.getByText("Перед продолжением измените лимит кнопкой «Изменить лимит».", { exact: false }).waitFor({ timeout: WAIT_MS });
    expect(sent("Resume", from)).toHaveLength(1);

    await bar.getByRole("button", { name: "Изменить лимит" }).click();
    const dialog = p.page.getByRole("dialog", { name: "Лимиты задачи" });
    // The dialog starts from the run's own budget, not the chat's.
    expect(await dialog.getByLabel("Запросы к модели").inputValue()).toBe("2");
    await dialog.getByRole("button", { name: "Продолжить задачу" }).click();
    await dialog.getByText("Увеличьте достигнутый лимит, чтобы продолжить ту же задачу.").waitFor();
    await dialog.getByLabel("Запросы к модели").fill("5");
    await dialog.getByRole("button", { name: "Продолжить задачу" }).click();

    await reply(p, "Продолжил с новым лимитом.");
    const resumed = sent("Resume", from);
    expect(resumed).toHaveLength(2);
    expect(resumed[1].executionBudget).toMatchObject({ modelRequests: 5, httpAttempts: 192 });
    expect(await dialog.count()).toBe(0);
    expect(await bar.count()).toBe(0);
    p.assertClean();
  });
});

describe("the question dock", () => {
  test("replaces the composer; «Отправить» answers with the option, «Позже» leaves the answer to the composer", async () => {
    const p = await openChat();
    model.queue(tool("call-q1", "zendrik_question", { question: "Какой формат отчёта?", options: ["PDF", "DOCX"] }));
    model.queue(tool("call-q2", "zendrik_question", { question: "Куда сохранить отчёт?", options: ["В проект", "В загрузки"] }));
    model.queue({ text: "Отчёт будет в PDF, сохраню в загрузки." });
    const from = route.payloads.length;
    await type(p, "Сделай отчёт");

    const dock = p.page.getByRole("form", { name: "Вопрос агента" });
    await dock.getByText("Какой формат отчёта?").waitFor({ timeout: WAIT_MS });
    expect(await composer(p).count()).toBe(0);
    await dock.getByRole("button", { name: "Отправить" }).waitFor();
    expect(await dock.getByRole("button", { name: "Отправить" }).isDisabled()).toBe(true);
    await dock.getByLabel("PDF").check();
    await dock.getByRole("button", { name: "Отправить" }).click();
    const first = await until(() => sent("Answer", from)[0], "the first answer", WAIT_MS);
    expect(first.answer).toBe("PDF");

    await dock.getByText("Куда сохранить отчёт?").waitFor({ timeout: WAIT_MS });
    await dock.getByRole("button", { name: "Позже" }).click();
    await p.page.getByText("Задача сохранена и ждёт вашего ответа.").waitFor();
    await type(p, "В загрузки");
    const second = await until(() => sent("Answer", from)[1], "the second answer", WAIT_MS);
    expect(second.answer).toBe("В загрузки");
    expect(second.questionId).not.toBe(first.questionId);

    await reply(p, "Отчёт будет в PDF, сохраню в загрузки.");
    await composer(p).waitFor({ timeout: WAIT_MS });
    expect(await p.page.getByRole("form", { name: "Вопрос агента" }).count()).toBe(0);
    expect(sent("Start", from)).toHaveLength(1);
    p.assertClean();
  });
});

describe("file changes of a reply", () => {
  const CHAT = "chat-undo-aaaaaa";
  const RUN = "run-undo-1";
  const files = [
    { path: "docs/a.md", projectPath: "/p/docs/a.md", isNew: true, added: 3, removed: 0, diff: "+a", undoable: true },
    { path: "docs/b.md", projectPath: "/p/docs/b.md", isNew: false, added: 1, removed: 1, diff: "-b\n+B", undoable: true },
  ];
  const checkpoint = (state: string, undo?: { restored: number; total: number; conflicts: string[] }) => ({ version: 1, id: "cp-1", state, files, ...(undo ? { undo } : {}) });
  const snapshot = (fileCheckpoint: unknown) => ({
    id: RUN,
    chatId: CHAT,
    state: "completed",
    revision: 9,
    scope: { accountId: USER.id, workspaceId: "desktop" },
    request: { assistantId: "asst-2" },
    turns: [],
    fileCheckpoint,
  });

  test("the undo dialog shows its progress, stops at a conflict, and the resumed undo ends with the files restored", async () => {
    const stored = [
      { id: "user-1", role: "user", content: "Поправь документы", timestamp: 1 },
      { id: "asst-2", role: "assistant", content: "Поправил.", timestamp: 2, agentRun: { engine: "zendrik-kernel-v1", runId: RUN, state: "completed", fileCheckpoint: checkpoint("open") } },
    ];
    // The engine's answers to each undo, in order; the first one waits for the test.
    let letFirstGo = () => undefined as void;
    const firstHeld = new Promise<void>((resolve) => (letFirstGo = resolve));
    const undoAnswers = [
      async () => {
        await firstHeld;
        return { run: snapshot(checkpoint("open", { restored: 1, total: 2, conflicts: ["docs/b.md"] })) };
      },
      async () => ({ run: snapshot(checkpoint("undone", { restored: 2, total: 2, conflicts: [] })) }),
    ];
    const undos: Payload[] = [];
    const p = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: {
        ...storeHandlers,
        ...route.handlers(),
        chat_store_read: (args) => (args.chatId === CHAT ? stored : []),
        agent_kernel_request: (args) => {
          const payload = args.payload as Payload;
          if (payload.command !== "UndoFiles") return route.request(payload);
          undos.push(payload);
          return undoAnswers.shift()!();
        },
      },
      beforeLoad: (page) =>
        page.addInitScript(
          ([account, chatId]) => {
            localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"));
            localStorage.setItem(`zendrik_desktop_chat_sessions_v1:${account}`, JSON.stringify({ activeChatId: null, sessions: [{ id: chatId, title: "Документы", updatedAt: Date.now() }] }));
          },
          [USER.id, CHAT] as const,
        ),
    });
    await p.page.getByText("Документы", { exact: true }).click();
    const changes = p.page.locator(".chat-message--assistant .file-changes");
    await changes.getByText("Изменено 2 файла").waitFor({ timeout: WAIT_MS });
    await changes.getByRole("button", { name: "Отменить", exact: true }).click();

    const dialog = p.page.getByRole("dialog", { name: "Отменить правки файлов" });
    await dialog.getByText("Только встроенные файловые правки · 2.", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "Отменить правки файлов" }).click();
    await dialog.getByRole("button", { name: "Восстанавливаем…" }).waitFor({ timeout: WAIT_MS });
    expect(undos[0]).toMatchObject({ runId: RUN, chatId: CHAT, checkpointId: "cp-1" });
    letFirstGo();

    await dialog.getByText("Восстановлено 1 из 2 файлов.").waitFor({ timeout: WAIT_MS });
    await dialog.getByText("Отмена остановлена: эти файлы изменились или требуют проверки.", { exact: false }).waitFor();
    expect(await dialog.locator(".undo-dialog__conflict code").allInnerTexts()).toEqual(["docs/b.md"]);
    await dialog.getByRole("button", { name: "Назад" }).click();

    await changes.getByRole("button", { name: "Продолжить отмену" }).click();
    await p.page.getByRole("dialog", { name: "Отменить правки файлов" }).getByRole("button", { name: "Отменить правки файлов" }).click();
    await changes.getByText("Правки файлов отменены").waitFor({ timeout: WAIT_MS });
    expect(undos).toHaveLength(2);
    expect(await p.page.getByRole("dialog", { name: "Отменить правки файлов" }).count()).toBe(0);
    p.assertClean();
  });
});

describe("a chat opened again", () => {
  test("its background run, still working when the chat opens, is followed into the stored reply until it ends", async () => {
    // The native chat store both page loads share.
    const chats = new Map<string, unknown[]>();
    const store = {
      ...storeHandlers,
      chat_store_read: (args: Payload) => chats.get(String(args.chatId)) ?? [],
      chat_store_write: (args: Payload) => {
        chats.set(String(args.chatId), args.messages as unknown[]);
        return true;
      },
    };
    const first = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: { ...store, ...route.handlers() },
      beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
    });
    await first.page.getByRole("button", { name: "Новый чат" }).click();
    await composer(first).waitFor({ timeout: WAIT_MS });
    const chatId = String(await first.page.locator(".chat-view").getAttribute("data-chat-id"));
    model.queue({ text: "Фоновая задача выполнена." }, true);
    await type(first, "Долгая задача");
    await stopButton(first).waitFor({ timeout: WAIT_MS });
    await until(() => (chats.get(chatId) ?? []).length === 2, "the turn stored", WAIT_MS);
    first.assertClean();
    await first.context.close();

    const from = route.payloads.length;
    const again = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: { ...store, ...route.handlers() },
      beforeLoad: (page) =>
        page.addInitScript(
          ([account, id]) => {
            localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"));
            localStorage.setItem(`zendrik_desktop_chat_sessions_v1:${account}`, JSON.stringify({ activeChatId: null, sessions: [{ id, title: "Долгая задача", updatedAt: Date.now() }] }));
          },
          [USER.id, chatId] as const,
        ),
    });
    await again.page.getByText("Долгая задача", { exact: true }).click();
    await again.page.locator(".chat-message--user", { hasText: "Долгая задача" }).waitFor({ timeout: WAIT_MS });
    await until(() => sent("List", from).some((payload) => payload.chatId === chatId), "the chat's runs read", WAIT_MS);
    model.release();

    await reply(again, "Фоновая задача выполнена.");
    expect(await again.page.locator(".chat-message--assistant").count()).toBe(1);
    expect(sent("Start", from)).toHaveLength(0);
    again.assertClean();
  });
});
