// The budget "Продолжить" resumes a run with: the reached limit given as
// much again, within the limit's range. Null when it cannot grow that way
// (an unknown limit, no spend limit to raise, or already at its maximum).
import type { ReachedLimit } from "../budget";
import { checkBudget, type ExecutionBudget } from "../execution-budget";

const FIELD = { time: "activeMs", requests: "modelRequests", tokens: "totalTokens", cost: "spendRub" } as const;
const MAXIMUM = { activeMs: 720 * 3_600_000, modelRequests: 1_000_000, totalTokens: 1_000_000_000, spendRub: 1_000_000_000 } as const;

export function raisedBudget(budget: ExecutionBudget, limit: ReachedLimit | null, gigachat: boolean): ExecutionBudget | null {
  if (limit === null) return null;
  const field = FIELD[limit];
  const before = budget[field];
  if (before === undefined) return null;
  const after = Math.min(before * 2, MAXIMUM[field]);
  if (!(after > before)) return null;
  return checkBudget({ ...budget, [field]: after }, gigachat);
}
