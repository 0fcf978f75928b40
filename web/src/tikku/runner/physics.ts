// The mini-game's endless runner without drawing: speed, jump and gravity
// per millisecond, obstacles placed by gaps, collisions by shrunk boxes.
// Positions are pixels of the playing field; the runner stands at RUNNER_X.
export const CELL = 3;
export const GROUND_OFFSET = 18;
export const START_SPEED = 0.24;
export const ACCELERATION = 0.0000075;
export const MAX_SPEED = 0.6;
export const GRAVITY = 0.0024;
export const JUMP_SPEED = -0.52;
export const MAX_STEP_MS = 40;
export const FIRST_GAP = 260;
export const RUNNER_X = 24;
// The runner's sprite in cells, and the head room kept above it at the top
// of a jump.
export const RUNNER_CELLS = { w: 10, h: 8 };
const TOP_MARGIN = 6;

// Obstacle sprites in cells, with their weights.
export const OBSTACLES = [
  { name: "crate", w: 5, h: 6, weight: 3 },
  { name: "tower", w: 4, h: 9, weight: 2 },
  { name: "wall", w: 9, h: 5, weight: 1 },
] as const;

export interface Obstacle {
  // World position of its left edge (distance from the start).
  at: number;
  kind: number;
}

export interface RunnerField {
  width: number;
  height: number;
}

export interface RunnerState {
  phase: "ready" | "running" | "over";
  speed: number;
  // World distance run so far, in pixels.
  distance: number;
  // Height of the runner's feet above the ground (≥ 0) and its vertical
  // speed (negative is up).
  lift: number;
  rise: number;
  obstacles: Obstacle[];
  // World position of the next obstacle to place.
  nextAt: number;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function newRun(): RunnerState {
  return { phase: "ready", speed: START_SPEED, distance: 0, lift: 0, rise: 0, obstacles: [], nextAt: RUNNER_X + FIRST_GAP };
}

export const score = (state: RunnerState) => Math.floor(state.distance / 10);
export const scoreText = (value: number) => String(Math.max(0, Math.floor(value))).padStart(5, "0");
export const groundY = (field: RunnerField) => field.height - GROUND_OFFSET;

// The jump speed for a field: the full one, or less when the field is too
// low for the full jump's height (v² / 2g) above the runner.
export function jumpSpeed(field: RunnerField): number {
  const room = groundY(field) - RUNNER_CELLS.h * CELL - TOP_MARGIN;
  const fullHeight = (JUMP_SPEED * JUMP_SPEED) / (2 * GRAVITY);
  if (room >= fullHeight) return JUMP_SPEED;
  return -Math.sqrt(2 * GRAVITY * Math.max(0, room));
}

// The distance to the next obstacle after one placed at `speed`.
export const gapAfter = (speed: number, random: number) => 220 + random * 260 + speed * 300;

// An obstacle kind by the weights 3, 2, 1.
export function obstacleKind(random: number): number {
  const total = OBSTACLES.reduce((sum, o) => sum + o.weight, 0);
  let left = random * total;
  for (let i = 0; i < OBSTACLES.length; i += 1) {
    left -= OBSTACLES[i].weight;
    if (left < 0) return i;
  }
  return OBSTACLES.length - 1;
}

export function jump(state: RunnerState, field: RunnerField): RunnerState {
  if (state.phase !== "running") return { ...newRun(), phase: "running" };
  if (state.lift > 0) return state;
  return { ...state, rise: jumpSpeed(field) };
}

// A box shrunk on every side by 3 to 6 pixels, more for bigger sprites.
export function shrunk(box: Box): Box {
  const inset = Math.min(6, Math.max(3, Math.round(Math.min(box.w, box.h) / 6)));
  return { x: box.x + inset, y: box.y + inset, w: box.w - 2 * inset, h: box.h - 2 * inset };
}

export function runnerBox(state: RunnerState, field: RunnerField): Box {
  const h = RUNNER_CELLS.h * CELL;
  return { x: RUNNER_X, y: groundY(field) - h - state.lift, w: RUNNER_CELLS.w * CELL, h };
}

export function obstacleBox(state: RunnerState, obstacle: Obstacle, field: RunnerField): Box {
  const sprite = OBSTACLES[obstacle.kind];
  const h = sprite.h * CELL;
  return { x: obstacle.at - state.distance, y: groundY(field) - h, w: sprite.w * CELL, h };
}

const overlaps = (a: Box, b: Box) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// Advances a running game by `elapsedMs` (at most 40 ms count).
export function step(state: RunnerState, elapsedMs: number, field: RunnerField, random: () => number): RunnerState {
  if (state.phase !== "running") return state;
  const dt = Math.min(MAX_STEP_MS, Math.max(0, elapsedMs));
  const speed = Math.min(MAX_SPEED, state.speed + ACCELERATION * dt);
  const distance = state.distance + speed * dt;
  let rise = state.rise + GRAVITY * dt;
  let lift = state.lift - (state.rise * dt + 0.5 * GRAVITY * dt * dt);
  if (lift <= 0) {
    lift = 0;
    rise = 0;
  }
  let { nextAt } = state;
  const obstacles = state.obstacles.filter((o) => o.at + OBSTACLES[o.kind].w * CELL > distance - RUNNER_X);
  while (nextAt - distance < field.width + CELL * 10) {
    obstacles.push({ at: nextAt, kind: obstacleKind(random()) });
    nextAt += gapAfter(speed, random());
  }
  const next: RunnerState = { ...state, speed, distance, lift, rise, obstacles, nextAt };
  const runner = shrunk(runnerBox(next, field));
  const hit = obstacles.some((o) => overlaps(runner, shrunk(obstacleBox(next, o, field))));
  return hit ? { ...next, phase: "over" } : next;
}
