// @vitest-environment node
// The approval queue with fake notices, attention and native side: order,
// one ask at a time, answers and their results, aborts, switches, permits.
import { describe, expect, test } from "vitest";
import type { ResponseNotice } from "../../../notifications/notices";
import type { AttentionState } from "../../sessions/attention";
import type { ToolEntry } from "../types";
import { approveWork } from "./approve-work";
import { ApprovalQueue, noticeBody, type ApprovalAsk, type ApprovalAnswer } from "./queue";
import { issuePermit, permitRequest } from "./request-form";

const base = { account: "ann", chatId: "c1", folder: "/home/ann/proj" };
const toolAsk: ApprovalAsk = { ...base, kind: "tool", serverId: "files", toolName: "mcp_files_rm", mcpName: "rm", arguments: { p: 1 } };
const commandAsk: ApprovalAsk = { ...base, kind: "command", toolName: "project_run_command", arguments: { command: "make test", timeout_seconds: 30.7 } };
const fileAsk: ApprovalAsk = { ...base, kind: "fileChange", toolName: "project_write_file", path: "src/a.ts", create: false, diff: "-a\n+b", alwaysPattern: "project:/home/ann/proj" };
const mailAsk: ApprovalAsk = { ...base, kind: "mailSend", toolName: "mail_send", prepared: true, from: "a@x", to: ["b@x"], subject: "S", body: "B" };

function setup(native: (cmd: string, args: object) => Promise<unknown> = async () => "permit-1") {
  const notices: ResponseNotice[] = [];
  const states = new Map<string, AttentionState>();
  const rules: [string, string][] = [];
  const invoked: [string, object][] = [];
  let n = 0;
  const queue = new ApprovalQueue({
    notice: (x) => void notices.push(x),
    attention: (a, c, s) => void (s === null ? states.delete(`${a}/${c}`) : states.set(`${a}/${c}`, s)),
    attentionOf: (a, c) => states.get(`${a}/${c}`) ?? null,
    invoke: (cmd, args) => (invoked.push([cmd, args]), native(cmd, args)),
    addAlwaysAllow: (a, p) => void rules.push([a, p]),
    newId: () => `id${(n += 1)}`,
  });
  return { queue, notices, states, rules, invoked };
}

const live = () => new AbortController().signal;

test("an ask's notification is titled by its chat, else the application (not its folder)", () => {
  const { queue, notices } = setup();
  void queue.request({ ...toolAsk, chatTitle: "т".repeat(100) }, live());
  void queue.request(toolAsk, live());
  expect(notices.map((n) => n.title)).toEqual(["т".repeat(80), "Zendrik"]);
});

describe("the queue", () => {
  test("asks wait in order, one shown at a time, and each raises one notice and the permission state", async () => {
    const { queue, notices, states } = setup();
    states.set("ann/c1", "running");
    const answers = [toolAsk, fileAsk, { ...toolAsk, chatId: "c2" }].map((ask) => queue.request(ask, live()));
    expect(queue.pending()).toHaveLength(3);
    expect(queue.current()?.ask).toBe(toolAsk);
    expect(states.get("ann/c1")).toBe("permission");
    expect(states.get("ann/c2")).toBe("permission");
    expect(notices.map((x) => [x.kind, x.chatId, x.eventId])).toEqual([
      ["permission", "c1", "id1"],
      ["permission", "c1", "id2"],
      ["permission", "c2", "id3"],
    ]);

    await queue.answer("id1", "once");
    expect(queue.current()?.ask).toBe(fileAsk);
    expect(states.get("ann/c1")).toBe("permission"); // the file change still waits
    await queue.answer("id2", "deny");
    expect(states.get("ann/c1")).toBe("running"); // the state before the asks
    await queue.answer("id3", "once");
    expect(states.has("ann/c2")).toBe(false);
    expect(queue.current()).toBeNull();
    expect(await Promise.all(answers)).toEqual([
      { choice: "once" },
      { choice: "refused", text: "Пользователь не применил изменения в src/a.ts. Файл не изменён. Спроси, что поправить, прежде чем пробовать снова." },
      { choice: "once" },
    ]);
  });

  test.each<[string, ApprovalAsk, string]>([
    ["a tool call", toolAsk, "Пользователь отклонил вызов mcp_files_rm."],
    ["a command", commandAsk, "Пользователь не разрешил системную команду. Она не запущена."],
    ["a mail send", mailAsk, "Пользователь отклонил вызов mail_send."],
  ])("refusing %s answers its refusal text and asks the native side nothing", async (_name, ask, text) => {
    const { queue, invoked } = setup();
    const answer = queue.request(ask, live());
    await queue.answer("id1", "deny");
    expect(await answer).toEqual({ choice: "refused", text });
    expect(invoked).toEqual([]);
  });

  test("an aborted call ends its ask, and an already aborted one is never shown", async () => {
    const { queue, states, notices } = setup();
    const controller = new AbortController();
    const answer = queue.request(toolAsk, controller.signal);
    controller.abort();
    expect(await answer).toEqual({ choice: "aborted", text: "Подтверждение отменено." });
    expect(queue.current()).toBeNull();
    expect(states.size).toBe(0);
    expect(await queue.request(toolAsk, controller.signal)).toEqual({ choice: "aborted", text: "Подтверждение отменено." });
    expect(notices).toHaveLength(1);
  });

  test("an account switch ends that account's asks; mail asks say the grant must be asked again", async () => {
    const { queue } = setup();
    const tool = queue.request(toolAsk, live());
    const mail = queue.request(mailAsk, live());
    const other = queue.request({ ...toolAsk, account: "bob" }, live());
    queue.abortAccount("ann");
    expect(await tool).toEqual({ choice: "aborted", text: "Операция отменена или аккаунт изменился." });
    expect(await mail).toEqual({ choice: "aborted", text: "Чат, аккаунт или модель изменились. Доступ к почте нужно подтвердить заново." });
    expect(queue.pending().map((p) => p.ask.account)).toEqual(["bob"]);
    queue.abortChat("bob", "c9");
    expect(queue.pending()).toHaveLength(1);
    queue.abortChat("bob", "c1");
    expect((await other).choice).toBe("aborted");
  });

  test("\"always\" writes the tool's or the project's pattern; mail takes the chat grant and writes nothing", async () => {
    const { queue, rules } = setup();
    const tool = queue.request(toolAsk, live());
    const file = queue.request(fileAsk, live());
    const mail = queue.request({ ...toolAsk, kind: "tool", serverId: "zendrik-mail", toolName: "mail_read", mail: true }, live());
    await queue.answer("id1", "always");
    await queue.answer("id2", "always");
    await queue.answer("id3", "chat");
    expect(await tool).toEqual({ choice: "always", pattern: "files:rm" });
    expect(await file).toEqual({ choice: "always", pattern: "project:/home/ann/proj" });
    expect(await mail).toEqual({ choice: "chat" });
    expect(rules).toEqual([
      ["ann", "files:rm"],
      ["ann", "project:/home/ann/proj"],
    ]);
  });

  test("the chat grant never covers sending or changing mail", async () => {
    const { queue } = setup();
    const send = queue.request({ ...toolAsk, serverId: "zendrik-mail", toolName: "mail_send", mail: true }, live());
    await queue.answer("id1", "chat");
    expect(await send).toEqual({ choice: "once" });
  });
});

describe("command permits", () => {
  test("an allowed command asks for its permit once and hands it to the caller", async () => {
    const { queue, invoked } = setup();
    const answer = queue.request(commandAsk, live());
    await queue.answer("id1", "once");
    expect(await answer).toEqual({ choice: "once", permit: "permit-1" });
    expect(invoked).toEqual([["project_authorize_command", { path: "/home/ann/proj", command: "make test", timeoutSecs: 30 }]]);
  });

  test.each<[string, () => Promise<unknown>, string]>([
    ["a refused permit", () => Promise.reject("command_not_started: sandbox unavailable"), "command_not_started: sandbox unavailable"],
    ["an empty answer", async () => "", "Системная команда не получила разрешение."],
  ])("%s is the command's failure, never an approval", async (_name, native, text) => {
    const { queue } = setup(native);
    const answer = queue.request(commandAsk, live());
    await queue.answer("id1", "once");
    expect(await answer).toEqual({ choice: "failed", text });
  });

  test("without the permit command the command fails with the update text", async () => {
    expect(await issuePermit({ command: "project_authorize_command", args: { path: "/p", command: "ls", timeoutSecs: 5 } })).toEqual({
      ok: false,
      error: "Подтверждение системной команды недоступно. Обновите приложение.",
    });
  });

  test("a command without a folder fails at once and shows no dialog", async () => {
    const { queue, notices } = setup();
    expect(await queue.request({ ...commandAsk, folder: null }, live())).toEqual({ choice: "failed", text: "Не указаны папка проекта или команда." });
    expect(queue.current()).toBeNull();
    expect(notices).toEqual([]);
  });

  test.each<[string, Record<string, unknown>, unknown]>([
    ["project_run_command", { command: "ls", timeout_seconds: 7.9 }, { command: "project_authorize_command", args: { path: "/p", command: "ls", timeoutSecs: 7 } }],
    ["project_run_command", { command: "ls" }, { command: "project_authorize_command", args: { path: "/p", command: "ls", timeoutSecs: 120 } }],
    ["project_job_start", { command: "npm run dev", timeout_seconds: 600, mode: "server", ready_url: "http://127.0.0.1:5173" },
      { command: "project_authorize_job", args: { request: { path: "/p", command: "npm run dev", timeoutSecs: 600, mode: "server", readyUrl: "http://127.0.0.1:5173" } } }],
    ["project_job_start", { command: "make" }, { command: "project_authorize_job", args: { request: { path: "/p", command: "make", timeoutSecs: 120, mode: "command", readyUrl: null } } }],
  ])("the permit request of %s %j", (tool, args, request) => {
    expect(permitRequest(tool, args, "/p")).toEqual({ ok: true, request });
  });
});

test.each<[string, ApprovalAsk, string]>([
  ["file change", fileAsk, "Нужно разрешение: правка src/a.ts"],
  ["command", commandAsk, "Нужно разрешение: запуск команды make test"],
  ["tool call", toolAsk, "Нужно разрешение: вызов mcp_files_rm"],
])("the notice body of a %s ask", (_name, ask, body) => {
  expect(noticeBody(ask)).toBe(body);
});

test("a long notice body is cut to 120 characters", () => {
  const body = noticeBody({ ...commandAsk, arguments: { command: "echo " + "я".repeat(300) } });
  expect([...body]).toHaveLength(120);
  expect(body.endsWith("…")).toBe(true);
});

describe("approval-only mode", () => {
  const entry = (serverId: string, mcpName: string): ToolEntry => ({
    serverId, mcpName, safeName: mcpName, sourceIdentity: JSON.stringify([serverId, mcpName]), description: "", inputSchema: {}, builtIn: true,
  });
  const work = { account: "ann", chatId: "c1", folder: "/p", arguments: { command: "make" } };
  const asked: ApprovalAsk[] = [];
  const request = (answer: ApprovalAnswer) => async (ask: ApprovalAsk) => (asked.push(ask), answer);

  test.each<[string, Parameters<typeof approveWork>[0], ApprovalAnswer | null, unknown]>([
    ["a denied tool", { ...work, entry: entry("x", "t"), decision: "deny" }, null, { allowed: false, text: "Инструмент t запрещён политикой." }],
    ["an allowed tool", { ...work, entry: entry("x", "t"), decision: "allow" }, null, { allowed: true }],
    ["an allowed job start", { ...work, entry: entry("zendrik-project", "project_job_start"), decision: "allow" }, null, { allowed: true, permit: "job-permit" }],
    ["an asked job start", { ...work, entry: entry("zendrik-project", "project_job_start"), decision: "ask" }, { choice: "once", permit: "p2" }, { allowed: true, permit: "p2" }],
    ["an asked tool refused", { ...work, entry: entry("x", "t"), decision: "ask" }, { choice: "refused", text: "no" }, { allowed: false, text: "no" }],
    ["an asked tool always allowed", { ...work, entry: entry("x", "t"), decision: "ask" }, { choice: "always", pattern: "x:t" }, { allowed: true }],
  ])("%s", async (_name, input, answer, expected) => {
    asked.length = 0;
    const invoke = async () => "job-permit";
    const got = await approveWork(input, live(), { request: request(answer ?? { choice: "once" }), invoke });
    expect(got).toEqual(expected);
    expect(asked.length).toBe(answer ? 1 : 0);
  });
});
