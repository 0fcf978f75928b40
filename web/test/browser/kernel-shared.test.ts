// Background runs that more than one page load has a hand in: two pages on
// one chat both see the interface tool's work item, and it still runs once;
// a page that closes while a writing tool runs leaves the run to the next
// page load, which recovers it and shows the unknown effect instead of
// running the write again.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";
import {
  WAIT_MS,
  dropStream,
  engineRun,
  executed,
  makeClient,
  observe,
  observed,
  openKernelPage,
  runIdOf,
  runInput,
  savedProjections,
  settled,
  stream,
} from "./kernel-page";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const toolCall = (id: string) => ({ toolCalls: [{ id, name: "notes_write", arguments: { text: "купить хлеб" } }] });

describe("two pages following one chat's background run", () => {
  let route: KernelRoute;
  let p: FakePage;
  // The executors each tool work item was handed to by Work, by work id.
  const offered = new Map<string, Set<string>>();
  const claims: { workId: string; executorId: string; claimed: boolean }[] = [];

  beforeAll(async () => {
    route = await KernelRoute.start({ natives: cannedModel([toolCall("call-1"), { text: "Заметка готова" }]) });
    p = await openKernelPage(harness, route);
    // A Claim is held until both pages were offered the item, so both
    // really race for it.
    p.handlers.agent_kernel_request = async (args) => {
      const payload = args.payload as Record<string, unknown>;
      if (payload.command === "Claim") {
        const workId = String(payload.workId);
        await until(() => (offered.get(workId)?.size ?? 0) >= 2, "both pages offered the work", WAIT_MS);
        const answer = (await route.request(payload)) as { claimed: boolean };
        claims.push({ workId, executorId: String(payload.executorId), claimed: answer.claimed });
        return answer;
      }
      const answer = await route.request(payload);
      if (payload.command === "Work") {
        for (const item of (answer as { work: { id: string; kind: string }[] }).work) {
          if (item.kind !== "tool") continue;
          if (!offered.has(item.id)) offered.set(item.id, new Set());
          offered.get(item.id)!.add(String(payload.executorId));
        }
      }
      return answer;
    };
  });
  afterAll(async () => {
    p?.assertClean();
    await route?.stop();
  });

  test("the interface tool runs once, on the page whose Claim the engine granted", async () => {
    const first = await makeClient(p, "first");
    const second = await makeClient(p, "second");
    expect(first).not.toBe(second);
    await stream(p, "shared", "first", runInput("chat-shared"));
    await runIdOf(p, "shared");
    await observe(p, "second", "chat-shared");

    const done = await settled(p, "shared");
    expect(done.error).toBeNull();
    expect(done.result).toMatchObject({ cancelled: false, text: "Заметка готова" });

    // Both pages were offered the item and both claimed it; one won.
    const [workId] = [...offered.keys()];
    expect(offered.size).toBe(1);
    expect([...offered.get(workId)!].sort()).toEqual([first, second].sort());
    expect(claims.filter((c) => c.workId === workId)).toHaveLength(2);
    const granted = claims.filter((c) => c.claimed);
    expect(granted).toHaveLength(1);
    const ran = await executed(p);
    expect(ran).toEqual([{ client: expect.any(String), executorId: granted[0].executorId, tool: "notes_write", arguments: { text: "купить хлеб" } }]);
    expect(route.payloads.filter((payload) => payload.command === "Complete")).toEqual([expect.objectContaining({ workId, executorId: granted[0].executorId })]);
    expect(done.projections.at(-1)?.content).toContain("заметка записана");

    // The observing page shows the same run and saw no error.
    await until(async () => ((await observed(p, "second")).projections.length > 0 ? true : null), "the observer's projection", WAIT_MS);
    expect((await observed(p, "second")).errors).toEqual([]);
  });
});

describe("a background run whose page closed while a write ran", () => {
  let route: KernelRoute;
  let p: FakePage;
  beforeAll(async () => {
    route = await KernelRoute.start({ natives: cannedModel([toolCall("call-w"), { text: "не дойдёт" }]) });
    p = await openKernelPage(harness, route);
  });
  afterAll(async () => {
    p?.assertClean();
    await route?.stop();
  });

  test("the next page load recovers it as an unknown effect and never runs the write again", async () => {
    const before = await makeClient(p, "before", { hangTools: true });
    await stream(p, "closing", "before", runInput("chat-reload"));
    const runId = await runIdOf(p, "closing");
    await until(async () => ((await executed(p)).length === 1 ? true : null), "the write to start", WAIT_MS);
    const claimed = route.payloads.filter((payload) => payload.command === "Claim");
    expect(claimed.map((c) => c.executorId)).toEqual([before]);
    await dropStream(p, "closing");
    await settled(p, "closing");

    // The reloaded page: a new client, a new executor id.
    const after = await makeClient(p, "after");
    expect(after).not.toBe(before);
    const saved = await savedProjections(p, "after", "chat-reload", true);
    expect(route.payloads.filter((payload) => payload.command === "Recover")).toEqual([expect.objectContaining({ runId, executorId: after })]);

    const run = await engineRun(route, runId);
    expect(run.state).toBe("blocked");
    expect(run.error?.code).toBe("outcome_unknown");
    expect(run.interaction).toEqual({ kind: "unknown_effect", operationId: "call-w", toolId: "notes_write" });

    expect(saved).toHaveLength(1);
    const [projection] = saved;
    expect(projection).toMatchObject({ runId, state: "blocked", assistantId: "a-chat-reload" });
    expect(projection.agentRun).toMatchObject({
      runId,
      state: "blocked",
      executor: "background-v1",
      errorCode: "outcome_unknown",
      unknownEffect: { label: "notes_write", operationId: "call-w" },
      interaction: { kind: "unknown_effect", operationId: "call-w", toolId: "notes_write" },
    });
    expect(projection.content.endsWith("Ошибка: Неизвестно, выполнилось ли последнее действие: notes_write.")).toBe(true);

    // Observing the chat now neither claims nor runs anything.
    await observe(p, "after", "chat-reload");
    await until(async () => ((await observed(p, "after")).projections.length > 0 ? true : null), "the observer's projection", WAIT_MS);
    expect(route.payloads.filter((payload) => payload.command === "Claim")).toHaveLength(1);
    expect(await executed(p)).toHaveLength(1);
  });
});
