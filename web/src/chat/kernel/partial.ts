// The partial output of a run the engine drives itself: the text and
// reasoning of its model step as it streams, read from the run's "output"
// events (Events, from a cursor, so a reader that falls behind still gets
// every piece, in order) and shown after the projected content until the
// step joins the run's journal. A run stopped mid-step keeps what arrived.
// A steer hides the output of the step under way (see clearForSteering).
import { systemClock, type Clock } from "../../models/clock";
import { AssistantMarkupWriter } from "../markup/write";
import type { KernelRequests } from "./requests";
import { steeringItems, type RunSnapshot } from "./snapshot";

// How often the events are read while a model step streams (the engine
// publishes at most this often), and otherwise.
export const OUTPUT_POLL_MS = 40;
export const IDLE_POLL_MS = 200;

// States in which the output of an unfinished step is still the run's to
// show: it streams, or it was stopped. A failed run shows its error instead.
const SHOWN_STATES = new Set(["queued", "running", "stopping", "paused", "cancelled"]);
// States in which the run still goes on: a stream a steer hid stays hidden.
const LIVE_STATES = new Set(["queued", "running", "stopping"]);

interface Piece {
  id: string;
  step: number;
  channel: string;
  outputDelta: string;
}

function pieceOf(event: unknown): Piece | null {
  const e = event as { type?: unknown; data?: Record<string, unknown> } | null;
  if (e?.type !== "output" || !e.data) return null;
  const { id, step, channel, outputDelta } = e.data;
  if (typeof id !== "string" || typeof step !== "number" || typeof outputDelta !== "string") return null;
  if (channel !== "text" && channel !== "reasoning") return null;
  return { id, step, channel, outputDelta };
}

export class PartialOutput {
  // The last event sequence read.
  cursor = -1;
  private id: string | null = null;
  private step = 0;
  private writer = new AssistantMarkupWriter();
  private markup = "";
  // The stream a steer cleared: hidden while the run goes on.
  private hidden: string | null = null;

  // Takes one Events answer; true when the output changed.
  take(answer: unknown): boolean {
    const { events, sequence } = (answer ?? {}) as { events?: unknown; sequence?: unknown };
    let changed = false;
    for (const event of Array.isArray(events) ? events : []) {
      const piece = pieceOf(event);
      if (!piece) continue;
      // A new stream (the next step, or the step asked again) replaces the
      // output of the one before.
      if (piece.id !== this.id) {
        this.id = piece.id;
        this.step = piece.step;
        this.writer = new AssistantMarkupWriter();
        this.markup = "";
      }
      this.markup += piece.channel === "text" ? this.writer.textDelta(piece.outputDelta) : this.writer.reasoningDelta(piece.outputDelta);
      changed = true;
    }
    if (typeof sequence === "number" && Number.isInteger(sequence) && sequence > this.cursor) this.cursor = sequence;
    return changed;
  }

  // Steering changed as `snapshot` shows: a steer still waiting to join the
  // conversation clears the output of the step under way, which answers the
  // task as it was: while the run goes on it is not shown (its text shows
  // once the step joins the journal); a run stopped mid-step still keeps
  // what the step wrote. A stream begun after the steer was applied is the
  // steered step: shown. True when the shown output changed.
  clearForSteering(snapshot: RunSnapshot): boolean {
    const waiting = steeringItems(snapshot).some((item) => item.status === "pending");
    const steps = typeof snapshot.stepCount === "number" ? snapshot.stepCount : 0;
    if (!waiting || this.id === null || this.step !== steps + 1 || this.hidden === this.id) return false;
    this.hidden = this.id;
    return this.markup !== "";
  }

  // The markup shown after the projected content of `snapshot`: none once
  // the snapshot holds the step, or when the run ended otherwise.
  shownWith(snapshot: RunSnapshot | null): string {
    if (!this.markup || !snapshot) return "";
    const steps = typeof snapshot.stepCount === "number" ? snapshot.stepCount : 0;
    if (steps >= this.step || !SHOWN_STATES.has(snapshot.state)) return "";
    if (this.hidden === this.id && LIVE_STATES.has(snapshot.state)) return "";
    return this.markup;
  }
}

// A model step streams while the engine reports its model state.
const streaming = (snapshot: RunSnapshot | null) =>
  snapshot?.state === "running" && typeof (snapshot.execution as { modelState?: unknown } | undefined)?.modelState === "string";

export interface FollowOptions {
  requests: KernelRequests;
  runId: string;
  partial: PartialOutput;
  // The run as last accepted.
  current: () => RunSnapshot | null;
  // The output changed.
  onChange: () => void;
  signal: AbortSignal;
  clock?: Clock;
}

// Reads the run's events until `signal` aborts: every OUTPUT_POLL_MS while a
// model step streams, every IDLE_POLL_MS otherwise. A failed read is tried
// again on the next round (the poll loop reports the run's failures).
export async function followOutput(options: FollowOptions): Promise<void> {
  const clock = options.clock ?? systemClock;
  while (!options.signal.aborted) {
    await readOutput(options);
    await clock.sleep(streaming(options.current()) ? OUTPUT_POLL_MS : IDLE_POLL_MS, options.signal).catch(() => undefined);
  }
}

// One read of the events after the cursor.
export async function readOutput({ requests, runId, partial, onChange }: Pick<FollowOptions, "requests" | "runId" | "partial" | "onChange">): Promise<void> {
  const answer = await requests.events(runId, partial.cursor).catch(() => null);
  if (answer && partial.take(answer)) onChange();
}
