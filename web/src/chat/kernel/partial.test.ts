// @vitest-environment node
import { describe, expect, test } from "vitest";
import { runSnapshot } from "../../../test/kernel-engine";
import { PartialOutput } from "./partial";
import type { RunSnapshot } from "./snapshot";

const output = (sequence: number, id: string, step: number, channel: string, outputDelta: string) => ({
  sequence,
  type: "output",
  data: { id, step, channel, outputDelta },
});

const snapshot = (fields: Record<string, unknown>) => runSnapshot("run-1", fields) as RunSnapshot;

describe("partial output", () => {
  test("pieces join by stream in order; a new stream replaces the old; the cursor only moves on", () => {
    const partial = new PartialOutput();
    const running = snapshot({ state: "running", stepCount: 0 });
    const cases: [unknown, boolean, string, number][] = [
      // [Events answer, changed, shown markup, cursor]
      [{ events: [{ sequence: 1, type: "state", data: {} }], sequence: 1 }, false, "", 1],
      [{ events: [output(2, "s1", 1, "reasoning", "Думаю"), output(3, "s1", 1, "text", "При")], sequence: 3 }, true, "<think>Думаю</think>При", 3],
      [{ events: [output(4, "s1", 1, "text", "вет <think> 😀")], sequence: 4 }, true, "<think>Думаю</think>Привет &lt;think&gt; 😀", 4],
      [{ events: [], sequence: 2 }, false, "<think>Думаю</think>Привет &lt;think&gt; 😀", 4],
      [{ events: [output(6, "s2", 1, "text", "Заново")], sequence: 6 }, true, "Заново", 6],
      [{ events: [output(7, "s2", 1, "bogus", "x"), { sequence: 8, type: "output", data: { id: "s2" } }], sequence: 8 }, false, "Заново", 8],
    ];
    for (const [answer, changed, shown, cursor] of cases) {
      expect(partial.take(answer)).toBe(changed);
      expect(partial.shownWith(running)).toBe(shown);
      expect(partial.cursor).toBe(cursor);
    }
  });

  test("the output shows while its step is unfinished and the run streams or was stopped", () => {
    const partial = new PartialOutput();
    partial.take({ events: [output(1, "s1", 2, "text", "часть")], sequence: 1 });
    const cases: [Record<string, unknown>, string][] = [
      [{ state: "running", stepCount: 1 }, "часть"],
      [{ state: "paused", stepCount: 1 }, "часть"],
      [{ state: "cancelled", stepCount: 1 }, "часть"],
      // The step joined the journal: the projection holds its text.
      [{ state: "running", stepCount: 2 }, ""],
      [{ state: "completed", stepCount: 2 }, ""],
      // A failed run shows its error, not a half answer before it.
      [{ state: "failed", stepCount: 1 }, ""],
    ];
    for (const [fields, shown] of cases) expect(partial.shownWith(snapshot(fields)), JSON.stringify(fields)).toBe(shown);
    expect(partial.shownWith(null)).toBe("");
  });
});
