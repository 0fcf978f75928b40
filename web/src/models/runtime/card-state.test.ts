// The runtime card's state from manager statuses: a runtime that answers is
// running even when an earlier failed install still marks the status.
import { describe, expect, test } from "vitest";
import { runtimeCardState, runtimeCardTitle } from "./card-state";

const SYSTEM = { service: "kavorent-runtime", version: "2.0.0" };

describe("runtime card state", () => {
  test.each([
    ["no status yet", null, "stopped", "Runtime остановлен"],
    ["running", { state: "running", endpointState: "ready", system: SYSTEM, error: "" }, "running", "Runtime запущен"],
    [
      "an earlier failed install while the runtime answers",
      { state: "error", endpointState: "ready", system: SYSTEM, error: "Нет связи с сервером" },
      "running",
      "Runtime запущен",
    ],
    ["a failed action over a running status", { state: "error", system: SYSTEM, error: "boom" }, "running", "Runtime запущен"],
    ["installing while the old runtime answers", { state: "installing", endpointState: "ready", system: SYSTEM }, "installing", "Runtime обновляется"],
    ["a child that exited with a failure", { state: "error", endpointState: "vacant", system: null, error: "Runtime stopped: exit status: 1" }, "error", "Runtime требует внимания"],
    ["a status that could not be read", { state: "error", error: "нет связи" }, "error", "Runtime требует внимания"],
    ["starting, not answering yet", { state: "starting", endpointState: "occupied", system: null }, "stopped", "Runtime остановлен"],
    ["stopped", { state: "stopped", endpointState: "vacant", system: null }, "stopped", "Runtime остановлен"],
  ] as const)("%s", (_what, status, state, title) => {
    const shown = runtimeCardState(status);
    expect(shown).toBe(state);
    expect(runtimeCardTitle(shown)).toBe(title);
  });
});
