// @vitest-environment node
import { describe, expect, test } from "vitest";
import { FakeEngine, SCOPE, type Payload } from "../../../test/kernel-engine";
import { createRequests } from "./requests";
import { cancelChat, ChatSteering, endRun, pauseChat, STEER_REFUSALS, STEER_TEXTS } from "./steer";

// An engine that keeps steering as the stand-in does: an input id stays
// bound to its text, at most 32 inputs per run.
function setup() {
  const engine = new FakeEngine();
  const run = engine.addRun("run-1");
  let confirm = true;
  engine.handlers.set("Steer", (p: Payload) => {
    const steering = run.snapshot.steering as { id: string; text: string }[];
    const known = steering.find((s) => s.id === p.inputId);
    if (known && known.text !== p.text) throw "Kernel: steering_conflict";
    if (!known) {
      if (steering.length >= 32) throw "Kernel: steering_limit";
      if (confirm) steering.push({ id: p.inputId as string, text: p.text as string });
    }
    return structuredClone(run.snapshot);
  });
  let ids = 0;
  const steering = new ChatSteering(() => `in-${++ids}`);
  const requests = createRequests(engine.invoke, SCOPE, "exec-1");
  return { engine, run, steering, requests, setConfirm: (on: boolean) => (confirm = on) };
}

describe("steering", () => {
  test("a confirmed steer frees the chat for the next one with a new id", async () => {
    const { steering, requests } = setup();
    await expect(steering.steer(requests, "k", "run-1", "добавь тесты")).resolves.toMatchObject({ inputId: "in-1" });
    await expect(steering.steer(requests, "k", "run-1", "и документацию")).resolves.toMatchObject({ inputId: "in-2" });
  });

  test("an unconfirmed steer is resent with the same id; a changed text waits", async () => {
    const { engine, steering, requests, setConfirm } = setup();
    setConfirm(false);
    await expect(steering.steer(requests, "k", "run-1", "добавь тесты")).rejects.toMatchObject({ message: STEER_TEXTS.unconfirmed });
    await expect(steering.steer(requests, "k", "run-1", "другое")).rejects.toMatchObject({ code: "steering_pending", message: STEER_TEXTS.pending });
    setConfirm(true);
    await expect(steering.steer(requests, "k", "run-1", "добавь тесты")).resolves.toMatchObject({ inputId: "in-1" });
    expect(engine.sent.filter((p) => p.command === "Steer").map((p) => p.inputId)).toEqual(["in-1", "in-1"]);
  });

  test("a steer confirmed only by the re-read snapshot counts", async () => {
    const { engine, run, steering, requests } = setup();
    engine.handlers.set("Steer", (p: Payload) => {
      (run.snapshot.steering as unknown[]).push({ id: p.inputId, text: p.text });
      return {};
    });
    await expect(steering.steer(requests, "k", "run-1", "ещё")).resolves.toMatchObject({ inputId: "in-1" });
  });

  test("the 33rd steer of a run is refused with the limit text, and the text may be sent again later", async () => {
    const { steering, requests } = setup();
    for (let i = 0; i < 32; i += 1) await steering.steer(requests, "k", "run-1", `уточнение ${i}`);
    await expect(steering.steer(requests, "k", "run-1", "ещё одно")).rejects.toMatchObject({ code: "steering_limit", message: STEER_REFUSALS.steering_limit });
    expect(steering.pendingOf("k")).toBeUndefined();
  });

  test.each([
    ["an empty text", "", "invalid_steering"],
    ["a text with NUL", "a\u0000b", "invalid_steering"],
    ["a text longer than 32 768", "я".repeat(32_769), "invalid_steering"],
  ])("%s is refused before sending", async (_name, text, code) => {
    const { engine, steering, requests } = setup();
    await expect(steering.steer(requests, "k", "run-1", text)).rejects.toMatchObject({ code });
    expect(engine.count("Steer")).toBe(0);
  });

  test("a chat without a run that can take it", async () => {
    const { steering, requests } = setup();
    await expect(steering.steer(requests, "k", null, "текст")).rejects.toMatchObject({ message: STEER_TEXTS.unavailable });
  });

  test.each(Object.entries(STEER_REFUSALS).filter(([code]) => code !== "steering_limit"))("the engine's %s shows its text", async (code, text) => {
    const { engine, steering, requests } = setup();
    engine.handlers.set("Steer", () => {
      throw `Kernel: ${code}`;
    });
    await expect(steering.steer(requests, "k", "run-1", "текст")).rejects.toMatchObject({ code, message: text });
  });
});

describe("stopping", () => {
  function chat() {
    const engine = new FakeEngine();
    engine.addRun("old-done", { state: "completed" });
    engine.addRun("old-blocked", { state: "blocked" });
    engine.addRun("bg", { state: "running", config: { executor: "background-v1" } });
    engine.addRun("live", { state: "running" });
    return { engine, requests: createRequests(engine.invoke, SCOPE, "exec-1") };
  }
  const targets = (engine: FakeEngine, command: string) => engine.sent.filter((p) => p.command === command).map((p) => p.runId);

  test("stop pauses the live run", async () => {
    const { engine, requests } = chat();
    await expect(pauseChat(requests, "chat", "live")).resolves.toBe("live");
    expect(targets(engine, "Pause")).toEqual(["live"]);
  });

  test("stop without a live run pauses the first working background run", async () => {
    const { engine, requests } = chat();
    await expect(pauseChat(requests, "chat", null)).resolves.toBe("bg");
    expect(targets(engine, "Pause")).toEqual(["bg"]);
  });

  test("cancel ends the live run and then the chat's other unfinished runs", async () => {
    const { engine, requests } = chat();
    await cancelChat(requests, "chat", "live");
    expect(targets(engine, "Cancel")).toEqual(["live", "bg", "old-blocked"]);
  });

  test("ending a paused run: a failure asks to send again; a run already over is fine", async () => {
    const { engine, requests } = chat();
    await expect(endRun(requests, "bg")).resolves.toBeUndefined();
    engine.handlers.set("Cancel", () => {
      throw "Kernel: engine_busy";
    });
    await expect(endRun(requests, "bg")).rejects.toMatchObject({ message: "Не удалось завершить прежнюю задачу. Повторите отправку." });
    engine.handlers.set("Cancel", () => {
      throw "Kernel: terminal_run";
    });
    await expect(endRun(requests, "bg")).resolves.toBeUndefined();
  });
});
