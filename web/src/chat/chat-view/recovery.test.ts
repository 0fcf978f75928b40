// @vitest-environment node
// The runs of a chat opened again: a foreground run this page recovered is
// followed to its end; a run waiting for the user, a run the page streams
// already and a background run (observed instead) are not.
import { describe, expect, test } from "vitest";
import type { SavedProjection } from "../kernel/runs";
import { recoverRuns, type RecoveryOptions } from "./recovery";

const saved = (runId: string, state: string, assistantId = `asst-${runId}`): SavedProjection =>
  ({ runId, state, assistantId, content: state, agentRun: { runId, state } }) as SavedProjection;

function setup(runs: SavedProjection[], fields: { background?: boolean; active?: string | null } = {}) {
  const calls: string[] = [];
  const options: RecoveryOptions = {
    kernel: {
      status: async () => ({ background: fields.background ?? false }) as never,
      savedProjections: async () => runs,
      observeBackground: async () => void calls.push("observe"),
      activeRun: () => fields.active ?? null,
    },
    engine: {
      state: { isStreaming: false } as never,
      mergeSaved: (list) => void calls.push(`merge:${list.map((p) => p.runId).join(",")}`),
      applyProjection: () => undefined,
      follow: async (runId, assistantId) => void calls.push(`follow:${runId}:${assistantId}`),
    },
    account: "acc",
    chatId: "chat-1",
    provider: "kavorent",
    execution: () => ({}) as never,
    onError: (text) => void calls.push(`error:${text}`),
    signal: new AbortController().signal,
  };
  return { options, calls };
}

describe("recovering a chat's runs", () => {
  test.each([
    ["a running foreground run is followed", [saved("r2", "running"), saved("r1", "completed")], {}, ["merge:r2,r1", "follow:r2:asst-r2"]],
    ["a queued one too", [saved("r1", "queued")], {}, ["merge:r1", "follow:r1:asst-r1"]],
    ["a stopping one goes on to its stop", [saved("r1", "stopping")], {}, ["merge:r1", "follow:r1:asst-r1"]],
    ["a blocked run waits for the user's answer", [saved("r1", "blocked")], {}, ["merge:r1"]],
    ["a paused run waits for a continuation", [saved("r1", "paused")], {}, ["merge:r1"]],
    ["a run this page streams already is left to that stream", [saved("r1", "running")], { active: "r1" }, ["merge:r1"]],
    ["a background run is observed, not followed", [saved("r1", "running")], { background: true }, ["merge:r1", "observe"]],
  ])("%s", async (_name, runs, fields, calls) => {
    const run = setup(runs, fields);
    await recoverRuns(run.options);
    expect(run.calls).toEqual(calls);
  });
});
