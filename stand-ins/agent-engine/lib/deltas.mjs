// The partial output of a model step while it streams: the model's text and
// reasoning deltas, gathered per step and published as run events ("output",
// read with Events) at most once per interval. The first delta after a quiet
// interval goes out at once, so the first text shows without waiting; later
// ones wait for the interval to end and go out together. Consecutive deltas
// of one channel join into one piece; a change of channel starts the next
// piece, so the pieces keep the model's order exactly.

import { appendEvent } from './runs.mjs';

export const OUTPUT_INTERVAL_MS = 40;

export class OutputDeltas {
  // id: the model stream's id (every piece names it, so a reader merges the
  // pieces of one attempt and drops those of an attempt it has replaced);
  // step: the step number the stream answers (the run's stepCount once the
  // step is taken).
  constructor(run, { id, step, intervalMs = OUTPUT_INTERVAL_MS, now = Date.now, timers = globalThis }) {
    this.run = run;
    this.id = id;
    this.step = step;
    this.intervalMs = intervalMs;
    this.now = now;
    this.timers = timers;
    this.pieces = [];
    this.lastSent = -Infinity;
    this.timer = null;
    this.closed = false;
  }

  push(channel, text) {
    if (this.closed || typeof text !== 'string' || text === '') return;
    const last = this.pieces.at(-1);
    if (last?.channel === channel) last.text += text;
    else this.pieces.push({ channel, text });
    if (this.timer) return;
    const wait = this.lastSent + this.intervalMs - this.now();
    if (wait <= 0) this.flush();
    else this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.flush();
    }, wait);
  }

  // Publishes every piece gathered so far.
  flush() {
    if (this.timer) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
    if (!this.pieces.length) return;
    // Partial output changes nothing a snapshot shows, so the revision
    // stays; only the event sequence moves.
    for (const { channel, text } of this.pieces)
      appendEvent(this.run, 'output', { id: this.id, step: this.step, channel, outputDelta: text });
    this.pieces = [];
    this.lastSent = this.now();
  }

  // The stream ended (or was stopped): what arrived is published, nothing
  // after it.
  close() {
    this.flush();
    this.closed = true;
  }
}
