// The scene director: from the chat's state, the composer's signals, the
// director's own memory (timed overlays, the running operation, remembered
// places), the time and a random source, the scene the figure shows. Pure:
// the same input gives the same output, and a scene equal to the previous
// one is returned as that very object so the figure does not restart.
import { pluralForm } from "../../chat/activity/plural";
import { execOutcome, isReading, RUN_COMMAND_LABEL, toolLabel, type ExecOutcome } from "./tools";
import type { Scene, TikkuChat, TikkuExec, TikkuSignals } from "./types";

export const APPEAR_DELAY_MS = 350;
export const ROUTINE_STEP_MS = 5200;
export const TYPING_HIDE_MS = 1500;
export const REST_MOVE_MS = 45_000;
export const SHORT_OPERATION_MS = 450;
export const SPOTS_REMEMBERED = 60;
const ATTACHED_MS = 1900;
const POKE_MS = 1200;

const TOOL_ROUTINE = ["track", "build", "type"];
const LOADING_ROUTINE = ["think", "juggle", "type", "orbit", "build", "read", "sparkle", "scan"];
const ANSWER_ROUTINE = ["skim", "nod", "skim", "still"];
const REQUEST_ROUTINE = ["think", "scan", "think", "orbit"];
const END_GLANCES = ["glance", "smile", "nod"];

// A scene shown for a while, whatever the chat does meanwhile.
interface Overlay {
  from: number;
  until: number;
  scene: Scene;
}

interface Operation {
  start: number;
  toolOrder: string[];
  loadingSince?: number;
  bodySince?: number;
}

export interface DirectorMemory {
  chatId?: string;
  streaming: boolean;
  modelId?: string;
  operation?: Operation;
  // Status and first sighting of each execution of the current chat.
  execs: Readonly<Record<string, { status: string; since: number }>>;
  results: readonly ExecOutcome[];
  overlays: readonly Overlay[];
  failedHold: boolean;
  introDone: boolean;
  hinted?: string;
  // Place seeds by scene key, oldest first.
  spots: readonly (readonly [string, number])[];
  last?: Scene;
}

export interface Direction {
  scene: Scene;
  memory: DirectorMemory;
  // When the scene may change without new input (undefined: it will not).
  wakeAt?: number;
  // Once-only moments shown now, for the caller to remember.
  shown: ("intro" | "hint")[];
}

export const INITIAL_MEMORY: DirectorMemory = { streaming: false, execs: {}, results: [], overlays: [], failedHold: false, introDone: false, spots: [] };

interface SceneParts extends Partial<Omit<Scene, "key">> {
  expression: string;
}

function scene(key: string, parts: SceneParts): Scene {
  return { key, visible: true, working: false, interactive: true, essential: false, ...parts };
}

function captioned(template: string, values?: Record<string, string | number>): Pick<Scene, "caption" | "captionKey" | "captionValues"> {
  const text = values ? template.replace(/\{(\w+)\}/g, (_, name: string) => String(values[name])) : template;
  return values ? { caption: text, captionKey: template, captionValues: values } : { caption: text, captionKey: template };
}

const HIDDEN: Scene = { key: "hidden", visible: false, expression: "neutral", working: false, interactive: false, essential: false };

function shuffled<T>(items: readonly T[], random: () => number): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

const finished = (status: string) => status !== "inProgress";
const stepOf = (since: number, now: number) => Math.max(0, Math.floor((now - since) / ROUTINE_STEP_MS));
const nextStep = (since: number, now: number) => since + (stepOf(since, now) + 1) * ROUTINE_STEP_MS;

// The mid-scene a finished execution shows, if any.
function midScene(outcome: ExecOutcome, exec: TikkuExec, now: number): Overlay | null {
  const key = `mid:${exec.id}:${now}`;
  const until = (ms: number) => now + ms;
  switch (outcome.kind) {
    case "plugin":
      return outcome.ok
        ? { from: now, until: until(1600), scene: scene(key, { expression: "joy", action: { type: "join", outcome: "ok" }, ...captioned("Плагин подключён"), captionKind: "status" }) }
        : { from: now, until: until(2600), scene: scene(key, { expression: "warning", action: { type: "join", outcome: "failed" }, ...captioned("Плагин не подключился"), captionKind: "status" }) };
    case "unreachable":
      return { from: now, until: until(2600), scene: scene(key, { expression: "warning", action: { type: "apart" }, ...captioned("{target} не отвечает", { target: outcome.target }), captionKind: "status" }) };
    case "save-failed":
      return { from: now, until: until(2800), scene: scene(key, { expression: "warning", action: { type: "package" }, ...captioned("Не удалось сохранить {file}", { file: outcome.file }), captionKind: "status" }) };
    case "nothing-found":
      return { from: now, until: until(1800), scene: scene(key, { expression: "curious", action: { type: "frame" } }) };
    case "failed":
      return { from: now, until: until(1200), scene: scene(key, { expression: "warning", action: { type: "warn" } }) };
    default:
      return null;
  }
}

// The closing scene of an operation that just ended.
function closingScene(results: readonly ExecOutcome[], operation: Operation, cancelled: boolean, failed: boolean, now: number, random: () => number): Overlay | null {
  const key = `end:${operation.start}`;
  if (cancelled) return { from: now, until: now + 700, scene: scene(key, { expression: "neutral", exit: "sink" }) };
  if (failed || now - operation.start < SHORT_OPERATION_MS) return null;
  const checks = results.filter((r): r is Extract<ExecOutcome, { kind: "check" }> => r.kind === "check");
  const lastCheck = checks.at(-1);
  if (lastCheck && !lastCheck.ok) {
    return { from: now, until: now + 3200, scene: scene(key, { expression: "warning", action: { type: "check", outcome: "failed" }, ...captioned("Проверка не прошла: {command}", { command: lastCheck.command }), captionKind: "status", essential: true }) };
  }
  if (lastCheck) {
    return { from: now, until: now + 2600, scene: scene(key, { expression: "joy", action: { type: "check", outcome: "ok" }, ...captioned("Проверки пройдены: {command}", { command: lastCheck.command }), captionKind: "status" }) };
  }
  const saved = new Set(results.flatMap((r) => (r.kind === "saved" ? [r.file] : []))).size;
  if (saved > 0) {
    const caption = saved === 1 ? captioned("Изменения сохранены") : captioned("Изменения сохранены: {n} {noun}", { n: saved, noun: pluralForm(saved, "файл", "файла", "файлов") });
    return { from: now, until: now + 2400, scene: scene(key, { expression: "joy", action: { type: "package" }, ...caption, captionKind: "status" }) };
  }
  const glance = END_GLANCES[Math.floor(random() * END_GLANCES.length) % END_GLANCES.length];
  return { from: now, until: now + 900, scene: scene(key, { expression: glance === "smile" ? "friendly" : "neutral", action: { type: glance } }) };
}

// Follows the chat from the remembered state to the given one: operations
// begin and end, executions finish, overlays are added and expire.
function observe(memory: DirectorMemory, chat: TikkuChat, signals: TikkuSignals, now: number, random: () => number, shown: Direction["shown"]): DirectorMemory {
  let m: DirectorMemory = memory;
  const overlays: Overlay[] = m.overlays.filter((o) => o.until > now);
  const add = (overlay: Overlay | null) => overlay && overlays.push(overlay);
  const execs: Record<string, { status: string; since: number }> = {};
  if (m.chatId !== chat.chatId) {
    // A chat switch clears everything; the new chat's executions so far are history.
    for (const exec of chat.execs) execs[exec.id] = { status: exec.status, since: now };
    m = { ...INITIAL_MEMORY, chatId: chat.chatId, modelId: chat.modelId, streaming: chat.streaming, introDone: m.introDone, hinted: m.hinted, spots: m.spots, last: m.last, execs };
    overlays.length = 0;
    if (chat.streaming) m = { ...m, operation: { start: now, toolOrder: shuffled(TOOL_ROUTINE, random) } };
  }
  let { operation, results, failedHold } = m;
  if (chat.modelId !== m.modelId && m.modelId !== undefined && chat.modelId !== undefined && !chat.streaming) {
    add({ from: now, until: now + 1200, scene: scene(`swap:${now}`, { expression: "focused", action: { type: "swap" } }) });
  }
  if (chat.streaming && !m.streaming) {
    operation = { start: now, toolOrder: shuffled(TOOL_ROUTINE, random) };
    results = [];
    failedHold = false;
    overlays.length = 0;
  }
  if (operation && chat.streaming) {
    const loading = chat.phaseStage === "loading";
    if (loading && operation.loadingSince === undefined) operation = { ...operation, loadingSince: now };
    if (!loading && operation.loadingSince !== undefined) {
      operation = { ...operation, loadingSince: undefined };
      const key = `ready:${now}`;
      add({ from: now, until: now + 1400, scene: scene(key, { expression: "joy", cloud: "assemble", ...captioned("Модель готова"), captionKind: "status", working: true }) });
    }
    if (chat.bodyStarted && operation.bodySince === undefined) operation = { ...operation, bodySince: now };
  }
  if (Object.keys(execs).length === 0) {
    for (const exec of chat.execs) {
      const before = m.execs[exec.id];
      execs[exec.id] = { status: exec.status, since: before?.since ?? now };
      const justFinished = finished(exec.status) && (before === undefined ? chat.streaming || m.streaming : !finished(before.status));
      if (!justFinished) continue;
      const outcome = execOutcome(exec);
      results = [...results, outcome];
      add(midScene(outcome, exec, now));
    }
  }
  if (!chat.streaming && m.streaming && operation) {
    const cancelled = signals.cancelAt !== undefined && signals.cancelAt >= operation.start;
    add(closingScene(results, operation, cancelled, chat.lastFailed, now, random));
    failedHold = chat.lastFailed && !cancelled;
    operation = undefined;
  }
  if (!chat.lastFailed) failedHold = false;
  let { introDone, hinted } = m;
  if (chat.empty && !chat.streaming && !chat.introShown && !introDone) {
    introDone = true;
    shown.push("intro");
    const key = `intro:${now}`;
    add({ from: now, until: now + 3800, scene: scene(key, { expression: "friendly", action: { type: "wave" }, entrance: "peek", ...captioned("Я Tikku — покажу, что происходит в чате."), captionKind: "bubble" }) });
  } else if (chat.empty && !chat.streaming && chat.projectPath && chat.projectEmpty === true && !chat.projectHinted && hinted !== chat.projectPath) {
    hinted = chat.projectPath;
    shown.push("hint");
    const key = `hint:${now}`;
    add({ from: now, until: now + 5000, scene: scene(key, { expression: "curious", action: { type: "point", dir: "left" }, ...captioned("Добавьте файлы или опишите задачу"), captionKind: "bubble" }) });
  }
  return { ...m, streaming: chat.streaming, modelId: chat.modelId, operation, results, failedHold, overlays, execs, introDone, hinted };
}

// The scene while an operation runs.
function workingScene(chat: TikkuChat, memory: DirectorMemory, operation: Operation, now: number): { scene: Scene; wakeAt: number } {
  const base = `op:${operation.start}`;
  const running = [...chat.execs].reverse().find((exec) => exec.status === "inProgress");
  if (running) {
    const key = `${base}:exec:${running.id}`;
    const label = toolLabel(running) ?? (running.kind === "command" || !running.command ? RUN_COMMAND_LABEL : undefined);
    const caption = label ? { ...captioned(label), captionKind: "status" as const } : {};
    if (running.command === "plugin_install") return { scene: scene(key, { expression: "focused", action: { type: "join" }, working: true, ...caption }), wakeAt: Infinity };
    if (isReading(running)) return { scene: scene(key, { expression: "attentive", action: { type: "cards" }, working: true, ...caption }), wakeAt: Infinity };
    const since = memory.execs[running.id]?.since ?? operation.start;
    const step = stepOf(since, now);
    const type = operation.toolOrder[step % operation.toolOrder.length];
    return { scene: scene(`${key}:${step}`, { expression: "focused", action: { type }, working: true, ...caption }), wakeAt: nextStep(since, now) };
  }
  if (operation.loadingSince !== undefined) {
    const step = stepOf(operation.loadingSince, now);
    const wakeAt = nextStep(operation.loadingSince, now);
    if (step === 0) return { scene: scene(`${base}:loading`, { expression: "focused", cloud: "assemble", working: true }), wakeAt };
    const type = LOADING_ROUTINE[(step - 1) % LOADING_ROUTINE.length];
    return { scene: scene(`${base}:loading:${step}`, { expression: "focused", action: { type }, working: true }), wakeAt };
  }
  const since = operation.bodySince ?? operation.start;
  const routine = operation.bodySince !== undefined ? ANSWER_ROUTINE : REQUEST_ROUTINE;
  const step = stepOf(since, now);
  const kind = operation.bodySince !== undefined ? "answer" : "request";
  return { scene: scene(`${base}:${kind}:${step}`, { expression: "focused", action: { type: routine[step % routine.length] }, working: true }), wakeAt: nextStep(since, now) };
}

// The scene for the observed state, and when it may change by itself.
function chooseScene(chat: TikkuChat, signals: TikkuSignals, m: DirectorMemory, now: number): { scene: Scene; wakeAt?: number } {
  if (chat.awaiting && chat.awaitingKind === "review") {
    return { scene: scene("await:review", { expression: "waiting", action: { type: "compare" }, ...captioned("Изменения подготовлены. Проверьте перед применением"), captionKind: "bubble", essential: true }) };
  }
  if (chat.awaiting) return { scene: scene("await:permission", { expression: "waiting", action: { type: "point", dir: "up-left" }, essential: true }) };
  const overlay = m.overlays.at(-1);
  const overlayEnd = m.overlays.length > 0 ? Math.min(...m.overlays.map((o) => o.until)) : undefined;
  if (overlay?.scene.essential) return { scene: overlay.scene, wakeAt: overlayEnd };
  const typingEnd = signals.typingAt !== undefined ? signals.typingAt + TYPING_HIDE_MS : -Infinity;
  if (chat.mode !== "always" && now < typingEnd) return { scene: HIDDEN, wakeAt: typingEnd };
  if (signals.dragging) return { scene: scene("drag", { expression: "attentive", action: { type: "point", dir: "down-left" } }) };
  if (signals.attached && now < signals.attached.at + ATTACHED_MS) {
    const key = `attached:${signals.attached.at}`;
    const caption = signals.attached.count > 1 ? { ...captioned("Добавлено файлов: {n}", { n: signals.attached.count }), captionKind: "bubble" as const } : {};
    return { scene: scene(key, { expression: "joy", action: { type: "package" }, ...caption }), wakeAt: signals.attached.at + ATTACHED_MS };
  }
  if (signals.poke && now < signals.poke.at + POKE_MS) {
    const type = chat.mode === "always" ? signals.poke.reaction : "joy";
    return { scene: scene(`poke:${signals.poke.at}`, { expression: "joy", action: { type } }), wakeAt: signals.poke.at + POKE_MS };
  }
  if (overlay) return { scene: overlay.scene, wakeAt: overlayEnd };
  if (chat.streaming && m.operation) {
    const appearAt = m.operation.start + APPEAR_DELAY_MS;
    if (now < appearAt) return { scene: HIDDEN, wakeAt: appearAt };
    return workingScene(chat, m, m.operation, now);
  }
  if (m.failedHold) return { scene: scene(`failed:${chat.chatId}`, { expression: "warning", action: { type: "warn" } }) };
  if (chat.mode === "always") {
    const period = Math.floor(now / REST_MOVE_MS);
    return { scene: scene(`rest:${period}`, { expression: "neutral", action: { type: "leaf" } }), wakeAt: (period + 1) * REST_MOVE_MS };
  }
  return { scene: HIDDEN };
}

// The place seed for a scene key: remembered, else drawn and remembered
// (the oldest forgotten past the limit).
function placed(scene: Scene, memory: DirectorMemory, near: "field" | "any", random: () => number): { scene: Scene; spots: DirectorMemory["spots"] } {
  if (!scene.visible) return { scene, spots: memory.spots };
  const known = memory.spots.find(([key]) => key === scene.key);
  if (known) return { scene: { ...scene, spot: { seed: known[1], near } }, spots: memory.spots };
  const seed = Math.floor(random() * 2 ** 31);
  return { scene: { ...scene, spot: { seed, near } }, spots: [...memory.spots, [scene.key, seed] as const].slice(-SPOTS_REMEMBERED) };
}

function sameScene(a: Scene | undefined, b: Scene): boolean {
  return a !== undefined && JSON.stringify(a) === JSON.stringify(b);
}

export function direct(chat: TikkuChat, signals: TikkuSignals, memory: DirectorMemory, now: number, random: () => number): Direction {
  const shown: Direction["shown"] = [];
  const observed = observe(memory, chat, signals, now, random, shown);
  const chosen = chat.mode === "off" ? { scene: HIDDEN, wakeAt: undefined } : chooseScene(chat, signals, observed, now);
  const { scene: withSpot, spots } = placed(chosen.scene, observed, chat.awaiting ? "field" : "any", random);
  const final = sameScene(observed.last, withSpot) ? (observed.last as Scene) : withSpot;
  const wakeAt = chosen.wakeAt !== undefined && Number.isFinite(chosen.wakeAt) ? chosen.wakeAt : undefined;
  return { scene: final, memory: { ...observed, spots, last: final }, wakeAt, shown };
}
