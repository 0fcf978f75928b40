// Keeping a long run within the model's window: short results for old turns
// first (the compaction mark), then the history window moved forward once;
// after a "context_budget_exceeded" failure the window moves by single turns,
// or the previews shrink by half.

export interface WindowState {
  // Absent when the engine keeps no history window for the run: then only
  // the compaction mark and the preview size can change.
  historyWindowStart?: number;
  compactionMark: number;
  previewSize: number;
}

const CHUNK = 32;
const KEEP_TURNS = 4;

// Turns below this mark show results of 160 characters; the last three
// turns before the current one always stay whole.
export function compactionMarkFor(turnIndex: number): number {
  return Math.max(0, Math.floor((turnIndex - 3) / 8) * 8);
}

export interface KeepInput {
  state: WindowState;
  finishedTurns: number; // turns 0 … finishedTurns − 1 are in the journal
  turnIndex: number; // the turn this step opens
  target: number; // tokens the prompt should not exceed
  measure: (state: WindowState) => number; // tokens of the prompt so assembled
}

export function keepWithinTarget(input: KeepInput): WindowState {
  let state = input.state;
  if (input.measure(state) <= input.target) return state;
  const mark = compactionMarkFor(input.turnIndex);
  if (mark > state.compactionMark) {
    state = { ...state, compactionMark: mark };
    if (input.measure(state) <= input.target) return state;
  }
  const start = state.historyWindowStart;
  if (start === undefined) return state;
  const starts: number[] = [];
  for (let next = start + CHUNK; next <= input.finishedTurns; next += CHUNK) starts.push(next);
  if (starts.length === 0) return state;
  const at = (historyWindowStart: number) => ({ ...state, historyWindowStart });
  const fits = (limit: number) => (next: number) => input.measure(at(next)) <= limit;
  const keeping = starts.filter((next) => input.finishedTurns - next >= KEEP_TURNS);
  const chosen = keeping.find(fits(input.target / 2)) ?? starts.find(fits(input.target)) ?? starts[starts.length - 1];
  return at(chosen);
}

// The state to assemble again after the model refused the prompt as too
// large; null when nothing is left to give up.
export function afterBudgetExceeded(state: WindowState, finishedTurns: number): WindowState | null {
  const start = state.historyWindowStart;
  if (start !== undefined && start + 1 < finishedTurns) return { ...state, historyWindowStart: start + 1 };
  if (state.previewSize >= 2) return { ...state, previewSize: Math.floor(state.previewSize / 2) };
  return null;
}
