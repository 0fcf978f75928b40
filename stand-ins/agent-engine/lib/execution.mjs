// The run's execution record as snapshots show it: the model requests by
// phase, the time spent, what the model is doing now and the usage the
// provider reported, all read from the run's attempts (lib/attempts.mjs)
// when the snapshot is taken. A figure nobody reported is left out rather
// than shown as zero.
import { activeMs } from './budget.mjs';

const USAGE_KEYS = ['inputTokens', 'outputTokens', 'cachedInputTokens', 'cacheWriteTokens', 'reasoningTokens'];
const PHASES = ['contract', 'work', 'review'];

const known = (value) => Number.isSafeInteger(value) && value >= 0;

// Milliseconds an attempt has taken: its duration, or for one still
// streaming the time since it started.
export function attemptMs(record) {
  if (record.status !== 'started') return record.durationMs;
  return Math.max(0, Date.now() - Date.parse(record.startedAt));
}

// What the model of an attempt still streaming is doing: waiting for its
// first packet, or the channel of the latest packet.
export function modelStateOf(record) {
  if (record.status !== 'started') return null;
  let latest = null;
  for (const [channel, state] of [['reasoning', 'reasoning'], ['tools', 'tool_call'], ['text', 'answer']]) {
    const figures = record.channels[channel];
    if (figures.packets && (latest === null || figures.lastMs >= latest.at)) latest = { at: figures.lastMs, state };
  }
  return latest?.state ?? 'waiting_first';
}

// Milliseconds from an attempt's start to its first packet, null without one.
function firstPacketMs(record) {
  const times = Object.values(record.channels).map((figures) => figures.firstMs).filter(known);
  return times.length ? Math.min(...times) : null;
}

function usageTotals(attempts) {
  const usage = {};
  for (const key of USAGE_KEYS) {
    const values = attempts.map((record) => record.usage?.[key]).filter(known);
    if (values.length) usage[key] = values.reduce((sum, value) => sum + value, 0);
  }
  const costs = attempts.map((record) => record.usage?.costRub).filter((value) => typeof value === 'number');
  if (costs.length) usage.costRub = costs.reduce((sum, value) => sum + value, 0);
  usage.reportedRequests = attempts.filter((record) => USAGE_KEYS.some((key) => known(record.usage?.[key]))).length;
  usage.costRequests = costs.length;
  return usage;
}

// The tokens the requests count against the run's token reserve: a
// request's reported input and output, or until they are reported its
// estimated input; unknown while a request has neither.
function reservedTokens(attempts) {
  let total = 0;
  for (const record of attempts) {
    const { inputTokens, outputTokens } = record.usage ?? {};
    if (known(inputTokens) && known(outputTokens)) total += inputTokens + outputTokens;
    else if (known(record.promptTokens)) total += record.promptTokens;
    else return null;
  }
  return total;
}

// The record's figures; `executor` is kept as the run stored it.
export function executionRecord(run) {
  const attempts = run.internal.attempts ?? [];
  const requests = Object.fromEntries(PHASES.map((phase) => [phase, attempts.filter((record) => record.phase === phase).length]));
  // Runs saved before every model call left an attempt count more requests
  // than attempts: those are counted as work, and the total is a lower bound.
  const unrecorded = Math.max(0, (run.internal.modelRequests ?? 0) - attempts.length);
  requests.work += unrecorded;
  requests.auxiliary = run.internal.auxiliaryRequests ?? 0;
  requests.retriesRecorded = unrecorded === 0;
  const record = {
    requests,
    activeMs: activeMs(run),
    modelMs: attempts.reduce((sum, entry) => sum + attemptMs(entry), 0),
    attempts: attempts.length,
    usage: usageTotals(attempts),
  };
  if (attempts.length) record.firstResponseMs = firstPacketMs(attempts.at(-1));
  const reserved = reservedTokens(attempts);
  if (attempts.length && reserved !== null) record.reservedTokens = reserved;
  const streaming = run.state === 'running' ? attempts.findLast((entry) => entry.status === 'started') : undefined;
  if (streaming) record.modelState = modelStateOf(streaming);
  return record;
}
