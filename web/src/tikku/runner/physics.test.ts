import { describe, expect, it } from "vitest";
import { CELL, FIRST_GAP, GRAVITY, jump, jumpSpeed, JUMP_SPEED, MAX_SPEED, newRun, obstacleBox, OBSTACLES, runnerBox, RUNNER_CELLS, RUNNER_X, scoreText, shrunk, step, groundY, type RunnerState } from "./physics";

const field = { width: 600, height: 160 };

// Runs `ms` milliseconds in 16 ms frames, jumping is left out: the runner
// is kept on the ground and obstacles are cleared so it never loses.
function runFor(state: RunnerState, ms: number): RunnerState {
  let s = state;
  for (let t = 0; t < ms; t += 16) s = { ...step(s, 16, field, () => 0.5), obstacles: [], phase: "running" };
  return s;
}

describe("the runner", () => {
  it("speeds up from 0.24 px/ms to 0.6 and stays there", () => {
    const started = { ...newRun(), phase: "running" as const };
    const early = runFor(started, 1008); // 63 frames
    expect(early.speed).toBeCloseTo(0.24 + 0.0000075 * 1008, 9);
    const late = runFor(started, 60_000);
    expect(late.speed).toBe(MAX_SPEED);
    expect(runFor(late, 10_000).speed).toBe(MAX_SPEED);
  });

  it("a frame step counts at most 40 ms", () => {
    const started = { ...newRun(), phase: "running" as const };
    const long = step(started, 2000, field, () => 0.5);
    const capped = step(started, 40, field, () => 0.5);
    expect(long.distance).toBe(capped.distance);
  });

  it.each([160, 90, 70])("the jump fits a field %i px high", (height) => {
    const low = { width: 600, height };
    const v = jumpSpeed(low);
    const peak = (v * v) / (2 * GRAVITY);
    expect(peak).toBeLessThanOrEqual(groundY(low) - RUNNER_CELLS.h * CELL);
    if (height === 160) expect(v).toBe(JUMP_SPEED);
    else expect(v).toBeGreaterThan(JUMP_SPEED);
    // The runner rises and lands again.
    let s = jump({ ...newRun(), phase: "running" }, low);
    let top = 0;
    for (let t = 0; t < 1500; t += 16) {
      s = { ...step(s, 16, low, () => 0.5), obstacles: [], phase: "running" };
      top = Math.max(top, s.lift);
    }
    expect(top).toBeGreaterThan(0);
    expect(runnerBox(s, low).y).toBe(groundY(low) - RUNNER_CELLS.h * CELL);
  });

  it("a fixed random places the first obstacle 260 px out and the next by 220 + r × 260 + speed × 300", () => {
    const s = step({ ...newRun(), phase: "running" }, 16, { width: 2000, height: 160 }, () => 0.5);
    const at = s.obstacles.map((o) => o.at);
    expect(at[0]).toBe(RUNNER_X + FIRST_GAP);
    expect(at[1] - at[0]).toBeCloseTo(220 + 0.5 * 260 + s.speed * 300, 6);
    expect(at[2] - at[1]).toBeCloseTo(220 + 0.5 * 260 + s.speed * 300, 6);
  });

  it("collision boxes are shrunk by 3 to 6 px on each side", () => {
    const s = { ...newRun(), phase: "running" as const };
    const boxes = [runnerBox(s, field), ...OBSTACLES.map((_, kind) => obstacleBox(s, { at: 100, kind }, field)), { x: 0, y: 0, w: 200, h: 200 }, { x: 0, y: 0, w: 6, h: 6 }];
    for (const box of boxes) {
      const inner = shrunk(box);
      const inset = inner.x - box.x;
      expect(inset).toBeGreaterThanOrEqual(3);
      expect(inset).toBeLessThanOrEqual(6);
      expect(inner.w).toBe(box.w - 2 * inset);
      expect(inner.h).toBe(box.h - 2 * inset);
    }
  });

  it("an obstacle at the runner ends the run; the score shows five digits", () => {
    const s: RunnerState = { ...newRun(), phase: "running", obstacles: [{ at: RUNNER_X + 4, kind: 0 }], nextAt: 10_000 };
    expect(step(s, 16, field, () => 0.5).phase).toBe("over");
    expect(scoreText(42)).toBe("00042");
  });
});
