// Every model attempt of a run, as the diagnostics record of one model step
// plus the provider's ids and usage: the background run's own model calls,
// and the foreground attempts an executor begins and reports. Attempts
// pages them in the order they began.
import { EngineError, touch } from './runs.mjs';
import { modelStateOf } from './execution.mjs';

const PAGE_DEFAULT = 128;
const PAGE_MAX = 128;
const PROVIDER_ID = /^[A-Za-z0-9\-./:_]{1,128}$/;
const USAGE_KEYS = ['inputTokens', 'outputTokens', 'cachedInputTokens', 'reasoningTokens', 'cacheWriteTokens'];

const providerId = (value) => (typeof value === 'string' && PROVIDER_ID.test(value) ? value : null);
const count = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);
const emptyChannel = () => ({ packets: 0, characters: 0, firstMs: null, lastMs: null });

function toolNames(request) {
  const tools = Array.isArray(request?.tools) ? request.tools : [];
  return tools.map((tool) => tool?.function?.name ?? tool?.name).filter((name) => typeof name === 'string');
}

// The usage a provider or a report gives, in the record's fields. A cost
// is kept only in roubles: `costRub`, or `cost` with `currency` "RUB".
export function usageOf(usage) {
  const source = usage && typeof usage === 'object' ? usage : {};
  const out = {};
  for (const key of USAGE_KEYS) out[key] = count(source[key]);
  out.inputTokens ??= count(source.prompt_tokens);
  out.outputTokens ??= count(source.completion_tokens);
  out.cachedInputTokens ??= count(source.prompt_tokens_details?.cached_tokens);
  out.reasoningTokens ??= count(source.completion_tokens_details?.reasoning_tokens);
  const cost = source.costRub ?? (source.currency === 'RUB' ? source.cost : undefined);
  if (typeof cost === 'number' && Number.isFinite(cost) && cost >= 0) out.costRub = cost;
  return out;
}

// A new attempt of the run, recorded at once so a failed call still shows.
// `advertisedTools`: the names of the tools the call offers, when they are
// not the run's own.
export function attemptStarted(run, { attemptId, turnIndex, phase, format, promptTokens = null, origin, advertisedTools }) {
  const record = {
    attemptId,
    origin,
    version: 1,
    runId: run.id,
    turnIndex,
    phase,
    format,
    modelId: run.request?.binding?.model ?? null,
    promptTokens,
    startedAt: new Date().toISOString(),
    durationMs: 0,
    channels: { text: emptyChannel(), reasoning: emptyChannel(), tools: emptyChannel() },
    finishReason: null,
    status: 'started',
    errorCode: null,
    providerError: null,
    advertisedTools: advertisedTools ?? toolNames(run.request),
    providerRequestId: null,
    providerGenerationId: null,
    usage: usageOf(null),
  };
  (run.internal.attempts ??= []).push(record);
  return record;
}

const sinceStart = (record) => Math.max(0, Date.now() - Date.parse(record.startedAt));

function packet(record, channel, characters) {
  const figures = record.channels[channel];
  const at = sinceStart(record);
  figures.packets += 1;
  figures.characters += characters;
  if (figures.firstMs === null) figures.firstMs = at;
  figures.lastMs = at;
}

// One streamed data payload of the engine's own call. Answers whether it
// changed what the model is doing (the snapshot's model state).
export function attemptEvent(record, data) {
  let chunk;
  try {
    chunk = JSON.parse(data);
  } catch {
    return false;
  }
  if (!chunk || typeof chunk !== 'object') return false;
  const before = modelStateOf(record);
  record.providerGenerationId ??= providerId(chunk.id);
  if (chunk.usage) record.usage = usageOf(chunk.usage);
  for (const choice of chunk.choices ?? []) {
    const delta = choice.delta ?? choice.message ?? {};
    if (typeof delta.content === 'string' && delta.content) packet(record, 'text', delta.content.length);
    const thought = delta.reasoning_content ?? delta.reasoning;
    if (typeof thought === 'string' && thought) packet(record, 'reasoning', thought.length);
    for (const call of delta.tool_calls ?? []) packet(record, 'tools', (call.function?.name ?? '').length + (call.function?.arguments ?? '').length);
    if (typeof choice.finish_reason === 'string') record.finishReason = choice.finish_reason;
  }
  return modelStateOf(record) !== before;
}

// The snapshot shows what the model of the run is doing (lib/execution.mjs);
// its change is a change of the run, which the revision tells.
export function modelStateChanged(engine, run) {
  touch(run, 'model_state');
  engine.save(run);
}

// The response headers' request id of the engine's own call.
export function attemptOpened(record, headers) {
  const named = headers && typeof headers === 'object' ? headers : {};
  record.providerRequestId = providerId(named['x-request-id'] ?? named['request-id']);
}

// The first end given holds.
export function attemptEnded(record, { status, errorCode = null, providerError = null }) {
  if (record.status !== 'started') return;
  record.status = status;
  record.errorCode = errorCode;
  record.providerError = providerError === null ? null : String(providerError).slice(0, 1024);
  record.durationMs = sinceStart(record);
}

// The engine's own calls still streaming when the engine stopped ended
// with it: failed, after the time their last packet arrived.
export function endInterruptedAttempts(run) {
  for (const record of run.internal.attempts ?? []) {
    if (record.origin !== 'engine' || record.status !== 'started') continue;
    record.status = 'failed';
    record.errorCode = 'incomplete_stream';
    record.durationMs = Math.max(0, ...Object.values(record.channels).map((figures) => figures.lastMs ?? 0));
  }
}

function foreground(run, attemptId) {
  return (run.internal.attempts ?? []).find((record) => record.attemptId === attemptId && record.origin === 'executor');
}

// BeginAttempt of a model item: the attempt of the step the item offers.
export function foregroundBegun(run, item, { attemptId, estimatedInputTokens }) {
  if (foreground(run, attemptId)) return;
  attemptStarted(run, {
    attemptId,
    origin: 'executor',
    turnIndex: item.run?.turnIndex ?? run.turnIndex,
    phase: item.run?.phase ?? 'work',
    format: run.request?.binding?.provider ?? 'unknown',
    promptTokens: count(estimatedInputTokens),
  });
}

// ReportModel: the channel figures the executor has counted so far.
export function foregroundProgress(run, item, report) {
  const record = [...(run.internal.attempts ?? [])].reverse().find((entry) => entry.origin === 'executor' && entry.status === 'started');
  if (!record || !report?.channels) return;
  for (const channel of ['text', 'reasoning', 'tools']) {
    const characters = count(report.channels[channel]);
    if (characters === null) continue;
    if (characters > record.channels[channel].characters) packet(record, channel, characters - record.channels[channel].characters);
  }
}

// ReportAttempt: how the attempt ended, with the provider's ids and usage.
export function foregroundReported(run, attemptId, report) {
  const record = foreground(run, attemptId);
  if (!record || !report || typeof report !== 'object') return;
  const status = report.status === 'succeeded' ? 'completed' : report.status === 'cancelled' ? 'cancelled' : 'failed';
  attemptEnded(record, { status, errorCode: typeof report.errorCode === 'string' ? report.errorCode : null });
  if (Number.isSafeInteger(report.durationMs) && report.durationMs >= 0) record.durationMs = report.durationMs;
  record.providerRequestId = providerId(report.providerRequestId);
  record.providerGenerationId = providerId(report.providerGenerationId);
  record.usage = usageOf(report.usage);
}

// A page of the run's attempts, oldest first. A running attempt shows the
// time it has taken so far.
export function attemptsPage(run, { offset, limit }) {
  if (offset !== undefined && (!Number.isSafeInteger(offset) || offset < 0)) throw new EngineError('invalid_page');
  if (limit !== undefined && (!Number.isInteger(limit) || limit < 1 || limit > PAGE_MAX)) throw new EngineError('invalid_page');
  const start = offset ?? 0;
  const all = run.internal.attempts ?? [];
  const attempts = all.slice(start, start + (limit ?? PAGE_DEFAULT)).map((record) =>
    structuredClone(record.status === 'started' ? { ...record, durationMs: sinceStart(record) } : record));
  const end = start + attempts.length;
  return { attempts, total: all.length, nextOffset: end < all.length ? end : null };
}
