// The kernel client in the real window, loaded from the product's own chunk,
// against the real host and the stand-in engine beside the program (which
// records every payload it receives), with the runtime stand-in as the
// model of background runs, behind a loopback relay that shows what the
// host asked and when an answer was cut short:
// - a tool call that needs approval asks through the approval dialog;
//   "Разрешить один раз" sends PermitWork, then the item is claimed and
//   completed once, and the run ends with the model's "tool result: …";
// - while the model streams slowly (token-delay-ms) a steer is confirmed,
//   the pause closes the stream and keeps the text that had streamed, and
//   the resumed step answers the steer;
// - after a page reload a new executor recovers the chat's run, performs
//   its tool, and the run's projection is merged into the stored chat;
// - a message typed in the open chat's composer and sent with Enter runs on
//   the engine and the runtime model's reply shows in the chat;
// - a reply the runtime's own output limit cuts keeps its text, fails as
//   generation_limit and offers "Повторить с лимитом"; the retry's run and
//   its model request carry a raised max_tokens, and the reply completes;
// - a reply still streaming when the page reloads is recovered by the
//   reopened chat and followed to its end (the host runs every run in the
//   background, so the chat follows it by observing it); the reopened
//   reply keeps streaming, growing token by token, and ends as the model's
//   answer, shown once.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// runtime stand-in.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import {
  chooseRuntimeModel,
  FIELD,
  messageTexts,
  openNewChat,
  Session,
  STAND_IN_MODEL,
  startChatApp,
  typeAndEnter,
  WAIT_MS,
  waitForIdle,
  waitForReply,
  waitForWorkspace,
} from "./support/chat.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { waitFor } from "./webdriver.mjs";

const ACCOUNT = "u-kernel-client-e2e";
const SCOPE = { accountId: ACCOUNT, workspaceId: "desktop" };
const kernelModule = "/" + builtModulePath("src/chat/kernel/index.ts");
const storeModule = "/" + builtModulePath("src/chat/sessions/store-client.ts");

// An outside tool that the manual mode always asks about.
const TOOL = { serverId: "notes", mcpName: "write", safeName: "notes_write", sourceIdentity: '["notes","write"]', description: "Записывает заметку", inputSchema: { type: "object" }, builtIn: false };
const PERMISSION = { mode: "manual", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };
const BUDGET = { version: 2, profile: "normal-v2", modelRequests: 64, httpAttempts: 192, activeMs: 3600000, totalTokens: 4000000 };
// What the tool answers, and how the runtime stand-in's model repeats it.
const TOOL_ANSWER = "заметка записана";
// The tool's text reaches the model as it is.
const TOOL_RESULT = `tool result: ${TOOL_ANSWER}`;
const toolText = `tool:notes_write ${JSON.stringify({ text: "купить хлеб" })}`;

let app;
let relay;
let base;

// The stream input of a chat's background run bound to the runtime
// stand-in's model.
function streamInput(chatId, text, resume) {
  return {
    accountId: ACCOUNT,
    chatId,
    provider: "kavorent",
    request: { text, messages: [], binding: { model: STAND_IN_MODEL, provider: "kavorent", baseUrl: base }, assistantId: `a-${chatId}`, storageKey: `k-${chatId}` },
    registry: [TOOL],
    internetForbidden: false,
    config: { text, modelId: STAND_IN_MODEL, permissionMode: "manual", maxSteps: 8, executionBudget: BUDGET },
    permission: PERMISSION,
    execution: { internetForbidden: false, chatTitle: "Заметки" },
    ...(resume ? { resume } : {}),
  };
}

// Every payload the engine received, in order.
const recorded = () => app.payloads();
const sent = (command) => app.payloads(command);

const setMode = (text) => app.runtime.setMode(text);

// Loads the kernel client's and the chat store's chunks into the page and
// makes one client whose tool executor answers every call; resolves with
// its executor id.
function openClient(session) {
  return session.execute(
    `const [kernelPath, storePath, answer] = arguments;
     return Promise.all([import(kernelPath), import(storePath)]).then(([kernel, store]) => {
       const shell = window.__zendrikShell;
       const e2e = (window.__e2e = { kernel, store: store.createChatStoreClient(), executed: [], streams: {}, controllers: {}, observed: null });
       e2e.client = kernel.createKernelClient({
         invoke: (payload) => shell.invoke("agent_kernel_request", { payload }),
         status: () => shell.invoke("agent_kernel_status", {}),
         execute: async (work) => {
           e2e.executed.push({ tool: work.toolName, arguments: work.arguments });
           return { status: "succeeded", data: answer };
         },
       });
       return e2e.client.executorId;
     });`,
    [kernelModule, storeModule, TOOL_ANSWER],
  );
}

// Starts (or resumes) a stream; its progress is kept under `name`.
function stream(name, input) {
  return app.session.execute(
    `const [name, sent] = arguments;
     const e2e = window.__e2e;
     const state = (e2e.streams[name] = { contents: [], states: [], runId: null, result: null, error: null });
     const controller = (e2e.controllers[name] = new AbortController());
     const input = { ...sent, execution: { ...sent.execution, policy: () => sent.permission } };
     e2e.client.stream(input, controller.signal, {
       onProjection: (projection) => { state.contents.push(projection.content); state.states.push(String(projection.agentRun.state)); },
       onRunId: (id) => (state.runId = id),
     }).then((result) => (state.result = result), (error) => (state.error = { code: error.code, text: e2e.kernel.engineErrorText(error) }));
     return true;`,
    [name, input],
  );
}

const streamState = (name) => app.session.execute("return window.__e2e.streams[arguments[0]];", [name]);
const settled = (name) =>
  waitFor(async () => {
    const state = await streamState(name);
    return state.result || state.error ? state : null;
  }, { what: `the stream ${name} to end`, timeoutMs: WAIT_MS });
const runIdOf = (name) => waitFor(async () => (await streamState(name)).runId, { what: `the run of ${name}`, timeoutMs: WAIT_MS });

// The run as the engine holds it, asked through the host.
async function engineRun(runId) {
  const answer = await app.session.invoke("agent_kernel_request", { payload: { command: "Snapshot", scope: SCOPE, runId } });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}
// The chat's runs as the engine holds them, newest first.
async function runsOfChat(chatId) {
  const answer = await app.session.invoke("agent_kernel_request", { payload: { command: "List", scope: SCOPE, chatId } });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value.runs;
}
const runReaches = (runId, state) =>
  waitFor(async () => ((await engineRun(runId)).state === state ? true : null), { what: `the run ${state}`, timeoutMs: WAIT_MS });

const dialogShown = () =>
  waitFor(() => app.session.execute("return document.querySelectorAll('.approval-dialog').length === 1;"), { what: "the approval dialog", timeoutMs: WAIT_MS });
const allowOnce = async () => {
  await dialogShown();
  await app.session.click(Session.button("Разрешить один раз"));
};

before(async () => {
  app = await startChatApp({ account: ACCOUNT, email: "kernel@example.test" });
  relay = app.relay;
  base = relay.base;
  await openClient(app.session);
});

after(async () => {
  await app?.stop();
});

test("an approved tool of a background run is permitted, claimed and completed once, and the run ends with its result", async () => {
  await stream("approved", streamInput("chat-approve", toolText));
  await allowOnce();

  const done = await settled("approved");
  assert.equal(done.error, null, JSON.stringify(done.error));
  assert.equal(done.result.cancelled, false);
  assert.equal(done.result.text, TOOL_RESULT);
  assert.deepEqual(await app.session.execute("return window.__e2e.executed;"), [{ tool: "notes_write", arguments: { text: "купить хлеб" } }]);

  const executorId = await app.session.execute("return window.__e2e.client.executorId;");
  const permits = sent("PermitWork");
  assert.equal(permits.length, 1, JSON.stringify(permits));
  assert.equal(permits[0].allowed, true);
  assert.equal(permits[0].executorId, executorId);
  const workId = permits[0].workId;
  for (const command of ["Claim", "Complete"]) {
    const forWork = sent(command).filter((payload) => payload.workId === workId);
    assert.equal(forWork.length, 1, `${command}: ${JSON.stringify(forWork)}`);
    assert.equal(forWork[0].executorId, executorId);
  }
  assert.ok(done.contents.at(-1).includes(TOOL_ANSWER), done.contents.at(-1));
});

test("a steer during a slow model stream is confirmed, and the paused run resumes to answer it", async () => {
  // Each streamed token waits two seconds, so the first step streams for
  // minutes: far longer than the steer and the pause take, even on a busy
  // machine.
  setMode("token-delay-ms:2000\n");
  const words = Array.from({ length: 60 }, (_, i) => `слово${i}`).join(" ");
  await stream("steered", streamInput("chat-steer", words));
  const runId = await runIdOf("steered");
  // The model is streaming its answer: its first token came through.
  const first = await waitFor(() => relay.requests.find((r) => r.body.includes("слово59") && r.answer.includes("echo:")), {
    what: "the first token of the slow answer",
    timeoutMs: WAIT_MS,
  });

  const steer = "Ответь коротко";
  const confirmed = await app.session.execute(
    `const [scope, text] = arguments;
     return window.__e2e.client.steerChat(scope, "chat-steer", null, text).then((r) => ({ inputId: r.inputId }), (e) => ({ error: e.code + ": " + e.message }));`,
    [SCOPE, steer],
  );
  assert.equal(confirmed.error, undefined, confirmed.error);
  assert.ok((await engineRun(runId)).steering.some((entry) => entry.id === confirmed.inputId && entry.text === steer));
  assert.deepEqual(sent("Steer").map((p) => [p.runId, p.inputId, p.text]), [[runId, confirmed.inputId, steer]]);
  // The confirmed steer shows in the live run's content at once.
  assert.ok((await streamState("steered")).contents.at(-1).includes(steer));

  const paused = await app.session.execute("return window.__e2e.client.pauseChat(arguments[0], 'chat-steer');", [SCOPE]);
  assert.equal(paused, runId);
  await waitFor(async () => (await streamState("steered")).states.at(-1) === "paused", { what: "the paused run shown", timeoutMs: WAIT_MS });
  const interruption = (await engineRun(runId)).interruption;
  assert.ok(interruption?.id, JSON.stringify(interruption));
  await app.session.execute("window.__e2e.controllers.steered.abort(); return true;");
  await settled("steered");
  // The paused run's message keeps the answer's text that had streamed.
  const stopped = (await streamState("steered")).contents.at(-1);
  assert.ok(stopped.endsWith("echo:"), stopped);
  // The pause closed the slow answer's connection before its end.
  await waitFor(() => first.cut, { what: "the slow answer cut short", timeoutMs: WAIT_MS });
  assert.ok(!first.answer.includes("[DONE]"));

  // The resumed step streams without the pause.
  setMode("");
  await stream("resumed", streamInput("chat-steer", words, { runId, interruptionId: interruption.id }));
  const done = await settled("resumed");
  assert.equal(done.error, null, JSON.stringify(done.error));
  assert.deepEqual(done.result, { runId, cancelled: false, text: `echo: ${steer}` });
  // The run's message: the steer in the turn it joined, then the answer, once.
  const content = done.contents.at(-1);
  const steerAt = content.indexOf(`"kind":"steering"`);
  assert.ok(steerAt >= 0 && steerAt < content.indexOf(`echo: ${steer}`), content);
  assert.equal(content.split(`echo: ${steer}`).length, 2, content);
  assert.deepEqual(sent("Resume").map((p) => [p.runId, p.interruptionId]), [[runId, interruption.id]]);
  // The resumed step's request carries the steer as the newest user message.
  const resumed = relay.requests.filter((r) => r.body.includes("слово59")).at(-1);
  assert.notEqual(resumed, first);
  assert.deepEqual(JSON.parse(resumed.body).messages.at(-1), { role: "user", content: steer });
});

test("after a reload the chat's run is recovered by the new executor, completes, and its projection is stored in the chat", async () => {
  const chatId = "chat-reload";
  const key = `zendrik-desktop.chat.${ACCOUNT}.${chatId}`;
  const stored = await app.session.invoke("chat_store_write", {
    account: ACCOUNT,
    chatId,
    messages: [
      { id: "u-reload", role: "user", content: toolText, timestamp: 1 },
      { id: `a-${chatId}`, role: "assistant", content: "", timestamp: 2 },
    ],
  });
  assert.equal(stored.ok, true, JSON.stringify(stored));

  const oldExecutor = await app.session.execute("return window.__e2e.client.executorId;");
  await stream("before", streamInput(chatId, toolText));
  const runId = await runIdOf("before");
  // The tool waits for approval when the page goes away.
  await dialogShown();
  await app.session.execute("setTimeout(() => location.reload(), 0); return true;");
  await waitFor(() => app.session.execute("return document.readyState === 'complete' && !window.__e2e && !!document.querySelector('.workspace');"), {
    what: "the reloaded workspace",
    timeoutMs: WAIT_MS,
  });
  const newExecutor = await openClient(app.session);
  assert.notEqual(newExecutor, oldExecutor);

  // Reopening the chat: its saved runs, then the background observer; the
  // saved projections it hands over at the end are merged into the chat.
  await app.session.execute(
    `const [scope, chatId, key, runId] = arguments;
     const e2e = window.__e2e;
     const controller = new AbortController();
     e2e.observed = { projections: [], errors: [], merged: null };
     return e2e.client.savedProjections(scope, chatId, true).then(async (saved) => {
       e2e.observed.saved = saved.map((p) => ({ runId: p.runId, state: p.state }));
       const run = await e2e.client.requestsFor(scope).snapshot(runId);
       const permission = ${JSON.stringify(PERMISSION)};
       void e2e.client.observeBackground(scope, chatId, {
         execution: { routes: run.request.toolRoutes, scope, internetForbidden: false, chatTitle: "Заметки", policy: () => permission },
         onProjection: (p) => e2e.observed.projections.push(p.agentRun.state),
         onError: (e) => e2e.observed.errors.push(e.message),
         onSaved: async (all) => {
           const messages = await e2e.store.read(key);
           const merged = e2e.client.mergeProjections(messages, all);
           e2e.observed.merged = await e2e.store.write(key, merged);
         },
         signal: controller.signal,
       });
       return true;
     });`,
    [SCOPE, chatId, key, runId],
  );
  const recovers = sent("Recover");
  assert.deepEqual(recovers.map((p) => [p.runId, p.executorId]), [[runId, newExecutor]]);

  await allowOnce();
  await waitFor(() => app.session.execute("return window.__e2e.observed.merged;"), { what: "the merged chat stored", timeoutMs: WAIT_MS });
  assert.deepEqual(await app.session.execute("return window.__e2e.observed.errors;"), []);

  const run = await engineRun(runId);
  assert.equal(run.state, "completed");
  assert.equal(run.result.text, TOOL_RESULT);
  const permit = sent("PermitWork").filter((p) => p.executorId === newExecutor);
  assert.equal(permit.length, 1, JSON.stringify(permit));
  const workId = permit[0].workId;
  for (const command of ["Claim", "Complete"]) {
    assert.deepEqual(sent(command).filter((p) => p.workId === workId).map((p) => p.executorId), [newExecutor], command);
  }
  assert.ok(!recorded().some((p) => p.executorId === oldExecutor && p.workId === workId && p.command !== "Work"));

  const read = await app.session.invoke("chat_store_read", { account: ACCOUNT, chatId });
  assert.equal(read.ok, true, JSON.stringify(read));
  assert.equal(read.value.length, 2, JSON.stringify(read.value));
  assert.equal(read.value[0].content, toolText);
  const assistant = read.value[1];
  assert.equal(assistant.id, `a-${chatId}`);
  assert.equal(assistant.agentRun.runId, runId);
  assert.equal(assistant.agentRun.state, "completed");
  assert.ok(assistant.content.includes(TOOL_RESULT), assistant.content);
  // The tool call shows as its activity item, with the model's arguments
  // and the tool's answer.
  const items = [...assistant.content.matchAll(/<zendrik-exec>(.*?)<\/zendrik-exec>/gs)].map((m) => JSON.parse(m[1]));
  assert.equal(items.length, 1, assistant.content);
  assert.equal(items[0].command, "notes_write");
  assert.equal(items[0].status, "completed");
  assert.deepEqual(items[0].args, { text: "купить хлеб" });
  assert.equal(items[0].output, TOOL_ANSWER);
});

test("a message typed in the composer and sent with Enter shows the runtime model's reply in the chat", async () => {
  // The chat's model is the runtime stand-in's, reached through the relay.
  await chooseRuntimeModel(app.session, base);
  await waitForWorkspace(app.session, { fresh: true });
  const starts = sent("Start").length;

  await app.session.click(Session.button("Новый чат"));
  await typeAndEnter(app.session, "Привет из окна");

  // The reply streams in: it is waited for once its whole answer is there.
  const reply = await waitFor(
    () =>
      app.session.execute(
        `const replies = [...document.querySelectorAll(".chat-message--assistant")].map((node) => node.textContent);
         return replies.find((text) => text.includes("echo: Привет из окна")) ?? null;`,
      ),
    { what: "the model's reply in the chat", timeoutMs: WAIT_MS },
  );
  assert.ok(reply.includes("Привет из окна"), reply);
  assert.equal(sent("Start").length, starts + 1);
  const field = await app.session.execute("return document.querySelector(arguments[0]).value;", [FIELD]);
  assert.equal(field, "");
});

test("a reply cut by the output limit offers \"Повторить с лимитом\", whose retry asks the model for more and completes", async () => {
  await chooseRuntimeModel(app.session, base);
  await waitForWorkspace(app.session, { fresh: true });
  const chatId = await openNewChat(app.session);
  // The runtime's own output limit: two tokens for a request that asks for
  // no limit of its own, so the first reply stops at "echo: Длинный".
  setMode("output-limit:2\n");
  const text = "Длинный ответ упирается в лимит";
  const chatRequests = () => relay.requests.filter((r) => r.path.endsWith("/chat/completions") && r.body.includes(text)).map((r) => JSON.parse(r.body));
  const starts = sent("Start").length;
  await typeAndEnter(app.session, text);

  // The new chat's one reply, and its button.
  const retryWithLimit = '//*[contains(@class,"chat-view")]//article[contains(@class,"chat-message--assistant")]//button[normalize-space(.)="Повторить с лимитом"]';
  await app.session.find(retryWithLimit, { timeoutMs: WAIT_MS });
  const cut = (await messageTexts(app.session, "assistant")).at(-1);
  // The text that arrived stays, with the reason it ends there.
  assert.ok(cut.includes("echo: Длинный"), cut);
  assert.ok(!cut.includes("упирается"), cut);
  assert.ok(cut.includes("Ответ модели упёрся в лимит длины ответа."), cut);
  const [first] = sent("Start").slice(starts);
  assert.equal("max_tokens" in first.request.binding, false, JSON.stringify(first.request.binding));
  const asked = chatRequests();
  assert.equal(asked.length, 1);
  assert.equal("max_tokens" in asked[0], false, JSON.stringify(asked[0]));
  // The engine's run failed as the model call does for a cut, with the
  // text that arrived as its step.
  const [failed] = await runsOfChat(chatId);
  assert.deepEqual([failed.state, failed.error.code], ["failed", "generation_limit"]);
  assert.equal(failed.turns.flatMap((turn) => turn.steps).at(-1).content, "echo: Длинный");

  // The retry asks for a higher limit: the run's binding carries it and the
  // model request the engine sends holds it, so the same runtime answers whole.
  await app.session.click(retryWithLimit);
  const retried = await waitFor(() => sent("Start").slice(starts)[1] ?? null, { what: "the retry's Start", timeoutMs: WAIT_MS });
  const limit = retried.request.binding.max_tokens;
  assert.ok(Number.isSafeInteger(limit) && limit > 2, JSON.stringify(retried.request.binding));
  await waitFor(() => (chatRequests().length === 2 ? true : null), { what: "the retry's model request", timeoutMs: WAIT_MS });
  assert.equal(chatRequests()[1].max_tokens, limit);
  const reply = await waitForReply(app.session, (shown) => shown.includes(`echo: ${text}`), "the retried reply's whole answer");
  assert.ok(!reply.includes("Ответ модели упёрся"), reply);
  await waitForIdle(app.session);
  // The cut reply was replaced: one reply, with no retry offered.
  assert.equal((await messageTexts(app.session, "assistant")).length, 1);
  const retries = await app.session.execute("return [...document.querySelectorAll('.chat-view .chat-message--assistant button')].filter((b) => b.textContent.startsWith('Повторить')).length;");
  assert.equal(retries, 0);
  setMode("");
});

test("a reply that streams when the page reloads is followed by the reopened chat to its end", async () => {
  await chooseRuntimeModel(app.session, base);
  await waitForWorkspace(app.session, { fresh: true });
  const chatId = await openNewChat(app.session);
  // The relay holds the answer after its first token until the reopened
  // chat is shown, however long the reload takes; then the rest streams a
  // token every 200 ms, slow enough to be seen growing.
  setMode("token-delay-ms:200\n");
  const text = "Ответ после перезагрузки " + Array.from({ length: 14 }, (_, i) => `часть${i}`).join(" ");
  relay.held = "часть13";
  const recovers = sent("Recover").length;
  await typeAndEnter(app.session, text);
  await waitFor(() => relay.requests.find((r) => r.body.includes("часть13") && r.answer.includes("echo:")), {
    what: "the first token of the slow answer",
    timeoutMs: WAIT_MS,
  });

  // The page before the reload carries a mark the reloaded one has not.
  await app.session.execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;");
  const row = `.chat-row[data-chat-id="${chatId}"] .chat-row__title`;
  await waitFor(() => app.session.execute("return document.readyState === 'complete' && !window.__beforeReload && !!document.querySelector(arguments[0]);", [row]), {
    what: "the reloaded chat list",
    timeoutMs: WAIT_MS,
  });
  await app.session.click(row);
  await app.session.find(`.chat-view[data-chat-id="${chatId}"] ${FIELD}`, { timeoutMs: WAIT_MS });
  relay.release();

  // The reopened chat streams the rest of the reply: the answer shown grows
  // token by token (measured as the model's answer it holds, apart from the
  // status line beside it) before its last token arrives.
  const answer = `echo: ${text}`;
  const shownAnswer = (shown) => {
    const at = shown.indexOf("echo:");
    let length = 0;
    while (at >= 0 && length < answer.length && shown[at + length] === answer[length]) length += 1;
    return length;
  };
  const lengths = [];
  await waitFor(async () => {
    const length = shownAnswer((await messageTexts(app.session, "assistant")).at(-1) ?? "");
    if (length > (lengths.at(-1) ?? 0) && length < answer.length) lengths.push(length);
    return lengths.length >= 2 || length === answer.length ? true : null;
  }, { what: "the reopened reply growing", timeoutMs: WAIT_MS });
  assert.ok(lengths.length >= 2, `the reply grew only to ${JSON.stringify(lengths)} before it ended`);

  // The reopened chat recovered the run and follows it: the reply ends with
  // the whole answer, once, and the composer sends again.
  const reply = await waitForReply(app.session, (shown) => shown.includes("часть13"), "the followed reply's end");
  assert.equal(reply.split(answer).length, 2, reply);
  await waitForIdle(app.session);
  const recovered = sent("Recover").slice(recovers);
  assert.equal(recovered.length, 1, JSON.stringify(recovered));
  const run = await engineRun(recovered[0].runId);
  assert.equal(run.state, "completed");
  assert.equal(run.request.text, text);
  assert.equal(run.result.text, answer);
  setMode("");
});
