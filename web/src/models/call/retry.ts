// When a failed attempt of a step is tried again, and after how long.
export const MAX_ATTEMPTS = 3;
export const RETRY_AFTER_LIMIT_S = 60;

// The wait after failed attempt `attempt` (1-based).
export function retryDelayMs(attempt: number, rateLimited: boolean, retryAfterSeconds?: number): number {
  if (retryAfterSeconds !== undefined && retryAfterSeconds >= 0 && retryAfterSeconds <= RETRY_AFTER_LIMIT_S) {
    return retryAfterSeconds * 1000;
  }
  const exponent = 2 ** (attempt - 1);
  return rateLimited ? Math.min(60_000, 30_000 * exponent) : Math.min(30_000, 1_000 * exponent);
}

export function parseRetryAfter(value: string | null, nowMs: number): number | undefined {
  if (value === null || value.trim() === "") return undefined;
  const seconds = Number(value.trim());
  if (Number.isFinite(seconds)) return Math.max(0, Math.ceil(seconds));
  const date = Date.parse(value);
  return Number.isNaN(date) ? undefined : Math.max(0, Math.ceil((date - nowMs) / 1000));
}

const TEMPORARY_STATUS = new Set([408, 409, 425, 429]);

export function temporaryStatus(status: number): boolean {
  return TEMPORARY_STATUS.has(status) || status >= 500;
}

// Whether a failure may be tried again: temporary failures only, never once
// a tool ran, and after visible output only when the caller can void it.
export function mayRetry(
  failure: { temporary: boolean },
  attempt: number,
  state: { toolStarted: boolean; visibleOutput: boolean; canVoid: boolean },
): boolean {
  if (attempt >= MAX_ATTEMPTS || !failure.temporary || state.toolStarted) return false;
  return !state.visibleOutput || state.canVoid;
}
