import { afterEach, describe, expect, test, vi } from "vitest";
import type { LoadedMap } from "./map-loader";
import { MAP_WAIT_MS, placeFromStack } from "./source-place";

const page = "http://localhost:5173/";
const stack = [
  "Error: react-stack-top-frame",
  "    at jsxDEV (http://localhost:5173/node_modules/.vite/deps/react_jsx-dev-runtime.js?v=9:1:1)",
  "    at Card (http://localhost:5173/src/Card.tsx?t=1:2:11)",
].join("\n");
// Line 2 of the generated code: one segment at column 10, pointing to
// line 5, column 3 of "../src/Card.tsx" relative to the map.
const cardMap = { version: 3, sources: ["../src/Card.tsx"], mappings: ";UAIE" };

afterEach(() => {
  vi.useRealTimers();
});

describe("places from creation stacks", () => {
  test.each([
    [
      "through the map, tidied against the map's address",
      { map: cardMap, base: "http://localhost:5173/maps/Card.tsx.map" },
      { file: "src/Card.tsx", line: 5, column: 3 },
    ],
    [
      "no map: the script's own place, marked generated",
      null,
      { file: "src/Card.tsx", line: 2, column: 11, generated: true },
    ],
    [
      "a map without this line: the script's own place",
      { map: { version: 3, sources: ["a.ts"], mappings: "AAAA" }, base: "http://localhost:5173/a.map" },
      { file: "src/Card.tsx", line: 2, column: 11, generated: true },
    ],
  ])("%s", async (_, loaded: LoadedMap | null, expected) => {
    const loadMap = vi.fn(async () => loaded);
    expect(await placeFromStack(stack, loadMap, page)).toEqual(expected);
    expect(loadMap).toHaveBeenCalledWith("http://localhost:5173/src/Card.tsx?t=1");
  });

  test("a stack of framework frames only has no place and reads no map", async () => {
    const loadMap = vi.fn(async () => null);
    expect(await placeFromStack(stack.split("\n").slice(0, 2).join("\n"), loadMap, page)).toBeNull();
    expect(loadMap).not.toHaveBeenCalled();
  });

  test("a loader that throws or rejects is a missing map", async () => {
    const generated = { file: "src/Card.tsx", line: 2, column: 11, generated: true };
    const throwing = () => {
      throw new Error("broken");
    };
    expect(await placeFromStack(stack, throwing, page)).toEqual(generated);
    expect(await placeFromStack(stack, () => Promise.reject(new Error("x")), page)).toEqual(generated);
  });

  test("a map that does not arrive within its wait is given up", async () => {
    vi.useFakeTimers();
    let settled = false;
    const place = placeFromStack(stack, () => new Promise<LoadedMap | null>(() => {}), page).then((value) => {
      settled = true;
      return value;
    });
    await vi.advanceTimersByTimeAsync(MAP_WAIT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await place).toEqual({ file: "src/Card.tsx", line: 2, column: 11, generated: true });
  });
});
