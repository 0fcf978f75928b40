import { describe, expect, test } from "vitest";
import { ConsoleRing } from "./console-ring";
import { Outbox } from "./outbox";

describe("the console ring", () => {
  test("150 errors keep entries 51 to 150; clearing resets the count, not the numbering", () => {
    const ring = new ConsoleRing();
    for (let index = 1; index <= 150; index += 1) ring.record("error", `e${index}`, "", index);
    ring.record("warn", "w", "", 151);
    expect(ring.errors).toBe(150);
    expect(ring.size).toBe(100);
    const entries = ring.read(true);
    expect(entries.map((entry) => entry.n)).toEqual(Array.from({ length: 100 }, (_, index) => index + 52));
    expect(entries[0]).toEqual({ n: 52, level: "error", message: "e52", stack: "", time: 52 });
    expect([ring.errors, ring.size]).toEqual([0, 0]);
    ring.record("error", "after", "", 200);
    expect(ring.read(false).map((entry) => [entry.n, entry.message])).toEqual([[152, "after"]]);
    expect(ring.errors).toBe(1);
  });

  test("entries are bounded and answered as copies", () => {
    const ring = new ConsoleRing();
    ring.record("network", "m".repeat(3000), "s\n".repeat(20), 1);
    const [entry] = ring.read(false);
    expect(entry.message).toHaveLength(2000);
    expect(entry.stack.split("\n")).toHaveLength(8);
    entry.message = "changed";
    expect(ring.read(false)[0].message).toHaveLength(2000);
    expect(ring.errors).toBe(0);
  });
});

describe("the outbox", () => {
  test("a pending note holds back later notes until it is released", () => {
    const outbox = new Outbox<number>();
    outbox.add(1, false);
    const release = outbox.add(2, true);
    outbox.add(3, false);
    expect(outbox.drain()).toEqual([1]);
    expect(outbox.size).toBe(2);
    expect(outbox.drain()).toEqual([]);
    release();
    release();
    expect(outbox.drain()).toEqual([2, 3]);
    expect(outbox.size).toBe(0);
  });
});
