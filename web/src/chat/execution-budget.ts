// Execution budgets of agent tasks: the presets and the check that every
// stored or typed budget passes before it is used.

export type BudgetProfile = "normal-v2" | "long-v2" | "custom-v1";

export interface ExecutionBudget {
  version: 2;
  profile: BudgetProfile;
  modelRequests: number;
  httpAttempts: number;
  activeMs: number;
  totalTokens: number;
  spendRub?: number;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

type Limits = Omit<ExecutionBudget, "version" | "profile" | "spendRub">;

export const BUDGET_PRESETS: Record<"normal-v2" | "long-v2", Limits> = {
  "normal-v2": { modelRequests: 64, httpAttempts: 192, activeMs: 60 * MINUTE, totalTokens: 4_000_000 },
  "long-v2": { modelRequests: 256, httpAttempts: 768, activeMs: 480 * MINUTE, totalTokens: 32_000_000 },
};

// A preset as a budget; GigaChat connections get four times the HTTP attempts.
export function presetBudget(profile: "normal-v2" | "long-v2", gigachat = false): ExecutionBudget {
  const limits = BUDGET_PRESETS[profile];
  return { version: 2, profile, ...limits, httpAttempts: limits.httpAttempts * (gigachat ? 4 : 1) };
}

const RANGES: Record<keyof Limits, readonly [number, number]> = {
  modelRequests: [1, 1_000_000],
  httpAttempts: [1, 1_000_000],
  activeMs: [1, 720 * HOUR],
  totalTokens: [1, 1_000_000_000],
};

const PROFILE_PRESET: Record<string, "normal-v2" | "long-v2"> = {
  "normal-v2": "normal-v2",
  "long-v2": "long-v2",
  "normal-v1": "normal-v2",
  "long-v1": "long-v2",
  "custom-v1": "normal-v2",
};

// The budget a stored value stands for, or null when it fails the check:
// version 1 or 2, a known profile (version 1 profiles are read), every limit
// a whole number in its range, the rouble limit above 0 and at most 10^9.
// Missing limits come from the profile's preset; a budget that differs from
// its preset is "custom-v1".
export function checkBudget(value: unknown, gigachat = false): ExecutionBudget | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (record.version !== 1 && record.version !== 2) return null;
  const presetName = typeof record.profile === "string" ? PROFILE_PRESET[record.profile] : undefined;
  if (!presetName) return null;
  const preset = presetBudget(presetName, gigachat);
  const out: ExecutionBudget = { ...preset };
  for (const field of Object.keys(RANGES) as (keyof Limits)[]) {
    const given = record[field];
    if (given === undefined || given === null) continue;
    const [min, max] = RANGES[field];
    if (typeof given !== "number" || !Number.isInteger(given) || given < min || given > max) return null;
    out[field] = given;
  }
  if (record.spendRub !== undefined && record.spendRub !== null) {
    const rub = record.spendRub;
    if (typeof rub !== "number" || !Number.isFinite(rub) || rub <= 0 || rub > 1_000_000_000) return null;
    out.spendRub = rub;
  }
  const matchesPreset =
    (Object.keys(RANGES) as (keyof Limits)[]).every((field) => out[field] === preset[field]) &&
    out.spendRub === undefined;
  out.profile = record.profile === "custom-v1" || !matchesPreset ? "custom-v1" : presetName;
  return out;
}
