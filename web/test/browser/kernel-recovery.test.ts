// Foreground runs on the engine-backed route, where the page performs each
// model step: a faulty task contract is repaired once and then accepted; a
// review that needs the user's input shows its text; a snapshot older than
// the one shown is ignored; work of another run ends the stream with
// invalid_work and hands the run back; and after a reload the run finishes
// under the new page's executor.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute } from "./kernel-route";
import {
  SCOPE,
  WAIT_MS,
  dropStream,
  engineRun,
  makeClient,
  modelBodies,
  openKernelPage,
  queueReplies,
  runIdOf,
  runInput,
  savedProjections,
  settled,
  stream,
  streamState,
  textReply,
} from "./kernel-page";

type Payload = Record<string, unknown>;

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
// Rewrites the engine's answer to a page request, while a test sets it.
let rewrite: ((payload: Payload, answer: unknown) => unknown) | null = null;
// Every snapshot the engine answered the page, by run id, in order.
const snapshots = new Map<string, { revision: number; state: string }[]>();

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ background: false });
  p = await openKernelPage(harness, route);
  p.handlers.agent_kernel_request = async (args) => {
    const payload = args.payload as Payload;
    const answer = await route.request(payload);
    if (payload.command === "Snapshot") {
      const runId = String(payload.runId);
      snapshots.set(runId, [...(snapshots.get(runId) ?? []), answer as { revision: number; state: string }]);
    }
    return rewrite ? rewrite(payload, answer) : answer;
  };
});
// Answers a failed test left unused never reach the next one.
beforeEach(async () => {
  rewrite = null;
  await p.page.evaluate(() => (window as unknown as { __replies: string[] }).__replies.splice(0));
});
afterAll(async () => {
  p?.assertClean();
  await route?.stop();
  await harness.stop();
});

const CONTRACT = {
  kind: "task_contract",
  mode: "respond",
  workScale: "simple",
  requirements: [{ id: "r1", description: "the note is answered", verification: "answer" }],
};
const review = (decision: string, nextAction = "", status = "fulfilled") => ({ kind: "task_review", decision, nextAction, assessments: [{ id: "r1", status, evidence: [] }] });
const json = (value: unknown) => textReply(JSON.stringify(value));
const REPAIR_NOTE = "Предыдущий ответ не прошёл проверку";

const sent = (command: string, from = 0) => route.payloads.slice(from).filter((payload) => payload.command === command);
// The page's projections of a stream: revisions and states in order.
const revisionsOf = async (name: string) => (await streamState(p, name)).projections.map((projection) => Number(projection.agentRun.revision));

describe("a foreground task's control steps", () => {
  test("a contract the checks refuse is asked for again once, with the issues, and the repaired one is accepted", async () => {
    const from = route.payloads.length;
    const bodiesBefore = (await modelBodies(p)).length;
    await makeClient(p, "repair");
    // The repaired contract comes in a code fence, as models often write it.
    const fenced = textReply(`Исправленный контракт:\n\`\`\`json\n${JSON.stringify(CONTRACT, null, 2)}\n\`\`\``);
    await queueReplies(p, [json({ ...CONTRACT, requirements: [] }), fenced, textReply("Заметка записана."), json(review("completed"))]);
    await stream(p, "repair", "repair", runInput("chat-repair", { foreground: true }));

    const done = await settled(p, "repair");
    expect(done.error).toBeNull();
    expect(done.result).toMatchObject({ cancelled: false, text: "Заметка записана." });
    const bodies = (await modelBodies(p)).slice(bodiesBefore).map((body) => JSON.stringify(body.messages));
    expect(bodies).toHaveLength(4);
    expect(bodies.map((body) => body.includes(REPAIR_NOTE))).toEqual([false, true, false, false]);
    expect(bodies[1]).toContain("/requirements: count");

    // Contract, work and review: each claimed and completed once; the
    // engine was sent neither the faulty contract nor the fence.
    const claims = sent("Claim", from).map((payload) => payload.workId);
    expect(claims).toHaveLength(3);
    expect(new Set(claims).size).toBe(3);
    const completes = sent("Complete", from);
    expect(completes.map((payload) => payload.workId)).toEqual(claims);
    expect(JSON.parse(String((completes[0].result as { text: string }).text))).toEqual(CONTRACT);
    expect(sent("Fail", from)).toEqual([]);
  });

  test("a review that needs the user's input blocks the run and shows its text", async () => {
    await makeClient(p, "input");
    const ask = "Укажите, какой файл прочитать.";
    await queueReplies(p, [json(CONTRACT), textReply("Какой файл?"), json(review("needs_input", ask, "pending"))]);
    await stream(p, "input", "input", runInput("chat-input", { foreground: true }));

    const done = await settled(p, "input");
    expect(done.result).toBeNull();
    expect(done.error).toEqual({ code: "task_needs_input", text: ask });
    const last = done.projections.at(-1)!;
    expect(last.agentRun).toMatchObject({ state: "blocked", errorCode: "task_needs_input" });
    expect(last.content.endsWith(`Ошибка: ${ask}`)).toBe(true);
    expect((await engineRun(route, await runIdOf(p, "input"))).error).toEqual({ code: "task_needs_input", message: ask });
  });
});

describe("snapshots and work the page must not take", () => {
  test("a snapshot older than the one shown is ignored: the projection never goes back", async () => {
    await makeClient(p, "stale");
    // The work step waits for its answer while the stale snapshots come.
    await queueReplies(p, [json(CONTRACT)]);
    const bodiesBefore = (await modelBodies(p)).length;
    await stream(p, "stale", "stale", runInput("chat-stale", { foreground: true }));
    const runId = await runIdOf(p, "stale");
    await until(async () => ((await modelBodies(p)).length >= bodiesBefore + 2 ? true : null), "the work step's model call", WAIT_MS);

    // From now on the first snapshot the page had of the run answers three
    // polls in a row.
    const shown = Math.max(...(await revisionsOf("stale")));
    const older = snapshots.get(runId)![0];
    expect(older.revision).toBeLessThan(shown);
    let stale = 0;
    rewrite = (payload, answer) => {
      if (payload.command !== "Snapshot" || payload.runId !== runId || stale >= 3) return answer;
      stale += 1;
      return older;
    };
    await until(() => stale >= 3, "three stale snapshots", WAIT_MS);
    rewrite = null;
    await queueReplies(p, [textReply("Готово."), json(review("completed"))]);

    const done = await settled(p, "stale");
    expect(done.error).toBeNull();
    expect(done.result).toMatchObject({ runId, text: "Готово." });
    const revisions = await revisionsOf("stale");
    expect(revisions.some((revision) => revision > shown)).toBe(true);
    expect(revisions).toEqual([...new Set(revisions)].sort((a, b) => a - b));
    const states = done.projections.map((projection) => projection.agentRun.state);
    if (older.state !== "running") expect(states.slice(states.indexOf("running"))).not.toContain(older.state);
  });

  test("a work item of another run ends the stream with invalid_work and hands the run back", async () => {
    const executorId = await makeClient(p, "foreign");
    const from = route.payloads.length;
    await queueReplies(p, [json(CONTRACT)]);
    rewrite = (payload, answer) => {
      if (payload.command !== "Work") return answer;
      rewrite = null;
      const work = (answer as { work: unknown[] }).work;
      return { work: [...work, { id: "w-elsewhere", kind: "tool", runId: "run-elsewhere", operation: { id: "call-x", toolId: "notes_write", arguments: {} } }] };
    };
    await stream(p, "foreign", "foreign", runInput("chat-foreign", { foreground: true }));
    const runId = await runIdOf(p, "foreign");

    const done = await settled(p, "foreign");
    expect(done.error).toEqual({ code: "invalid_work", text: "Получен шаг другой задачи." });
    expect(sent("Recover", from)).toEqual([expect.objectContaining({ runId, executorId })]);
    expect(sent("Claim", from).map((payload) => payload.workId)).not.toContain("w-elsewhere");
    expect(done.projections.length).toBeGreaterThan(0);
    // The run itself goes on for whoever takes it next.
    expect(["queued", "running"]).toContain((await engineRun(route, runId)).state);
    await route.request({ command: "Cancel", scope: SCOPE, runId });
  });
});

describe("a foreground run after a reload", () => {
  test("the reloaded page recovers the run and finishes it under its own executor id", async () => {
    const before = await makeClient(p, "before-reload");
    const from = route.payloads.length;
    const bodiesBefore = (await modelBodies(p)).length;
    await queueReplies(p, [json(CONTRACT)]);
    await stream(p, "before-reload", "before-reload", runInput("chat-reload", { foreground: true }));
    const runId = await runIdOf(p, "before-reload");
    // The work step is under way on the first page when it closes.
    await until(async () => ((await modelBodies(p)).length >= bodiesBefore + 2 ? true : null), "the work step's model call", WAIT_MS);
    const workItem = sent("Claim", from).at(-1)!.workId;
    await dropStream(p, "before-reload");
    await settled(p, "before-reload");

    const after = await makeClient(p, "after-reload");
    expect(after).not.toBe(before);
    const saved = await savedProjections(p, "after-reload", "chat-reload", false);
    expect(saved.map((projection) => projection.runId)).toEqual([runId]);
    expect(sent("Recover", from)).toEqual([expect.objectContaining({ runId, executorId: after })]);

    await queueReplies(p, [textReply("Дописано после перезагрузки."), json(review("completed"))]);
    await stream(p, "after-reload", "after-reload", runInput("chat-reload", { foreground: true, follow: runId }));
    const done = await settled(p, "after-reload");
    expect(done.error).toBeNull();
    expect(done.result).toEqual({ runId, cancelled: false, text: "Дописано после перезагрузки." });

    // The step the first page held was claimed again by the new page and
    // completed by it alone; nothing was started anew.
    expect(sent("Claim", from).filter((payload) => payload.workId === workItem).map((payload) => payload.executorId)).toEqual([before, after]);
    const completes = sent("Complete", from).filter((payload) => payload.workId === workItem);
    expect(completes.map((payload) => payload.executorId)).toEqual([after]);
    expect(sent("Start", from)).toHaveLength(1);
    expect((await engineRun(route, runId)).state).toBe("completed");
  });
});
