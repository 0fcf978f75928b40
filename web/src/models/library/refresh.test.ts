import { describe, expect, test } from "vitest";
import { deferred } from "../../../test/browser/signed-in";
import { until } from "../../../test/kernel-engine";
import { FakeBridge, FIXTURE_FAMILIES, KEYS, makeRig, type Rig } from "../../../test/model-library";
import type { BuiltinFamily } from "./catalog-data";
import { LOOKUP_PUSH_MS, LOOKUPS_AT_ONCE } from "./lookups";
import { CATALOGUE_CHECK_MS, CATALOGUE_MAX_AGE_MS } from "./store";

const HOUR = 3_600_000;

// Fixture families plus one whose ten tags no source sizes.
const UNSIZED: BuiltinFamily = {
  family: "mystery",
  name: "Mystery",
  vendor: "M",
  purpose: "general",
  capabilities: [],
  note: "",
  tags: Array.from({ length: 10 }, (_, i) => `${i + 1}b`),
};

const stored = (rig: Rig, key: string) => JSON.parse(rig.stored.get(key) ?? "null");
const sizeOf = (rig: Rig, id: string) => rig.library.state().variants.find((v) => v.id === id)?.sizeBytes;
const lookups = (rig: Rig) => rig.bridge.calls.filter((c) => c.startsWith("registry")).length;
const catalogueFetches = (rig: Rig) => rig.bridge.calls.filter((c) => c === "modelCatalogRemote").length;

describe("registry lookups", () => {
  test("six at a time; answers reach the state every 500 ms; the cache is written once something was found", async () => {
    const bridge = new FakeBridge();
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    bridge.registry = (name, tag) => {
      const answer = deferred<unknown>();
      answers.set(`${name}:${tag}`, answer);
      return answer.promise;
    };
    const rig = makeRig({ bridge, families: [...FIXTURE_FAMILIES, UNSIZED] });
    const round = rig.library.refresh();
    await until(() => lookups(rig) === LOOKUPS_AT_ONCE, "the first six lookups");
    answers.get("mystery:1b")!.resolve({ size: 1_000_000_000, parameters: "1B", quantization: "Q4_0" });
    answers.get("mystery:2b")!.resolve(null);
    await until(() => lookups(rig) === LOOKUPS_AT_ONCE + 2, "two more lookups");
    // Not shown before the half second is up.
    expect(sizeOf(rig, "mystery:1b")).toBeNull();
    rig.clock.advance(LOOKUP_PUSH_MS);
    await until(() => sizeOf(rig, "mystery:1b") === 1e9, "the pushed answers");
    expect(sizeOf(rig, "mystery:2b")).toBeUndefined(); // the registry has none: hidden
    // The rest fail (a settled answer stays as it was).
    for (const answer of answers.values()) answer.reject(new Error("timed out"));
    await until(() => lookups(rig) === 10, "every lookup");
    for (const answer of answers.values()) answer.reject(new Error("timed out"));
    await round;
    expect(stored(rig, KEYS.registry)).toEqual({ "mystery:1b": { size: 1e9, parameters: "1B", quantization: "Q4_0" }, "mystery:2b": 0 });
    expect(rig.library.state().offline).toBe(false);
  });

  test.each<[string, (name: string, tag: string) => Promise<unknown>, boolean, boolean]>([
    ["no lookup answers: offline", () => Promise.reject(new Error("network")), true, false],
    ["only 'not in the registry' answers: online, nothing written", async () => null, false, false],
    ["one found: online, written", async (_n, tag) => (tag === "3b" ? { size: 3e9 } : Promise.reject(new Error("network"))), false, true],
  ])("%s", async (_name, registry, offline, written) => {
    const bridge = new FakeBridge();
    bridge.registry = registry;
    const rig = makeRig({ bridge, families: [...FIXTURE_FAMILIES, UNSIZED] });
    await rig.library.refresh();
    expect(rig.library.state().offline).toBe(offline);
    expect(rig.stored.has(KEYS.registry)).toBe(written);
  });

  test("offline: stored sizes still show and a download is refused without asking anyone", async () => {
    const bridge = new FakeBridge();
    bridge.registry = () => Promise.reject(new Error("network"));
    const rig = makeRig({ bridge, families: [...FIXTURE_FAMILIES, UNSIZED], stored: { [KEYS.registry]: { "mystery:4b": { size: 4e9, parameters: "4B", quantization: "Q4_0" } } } });
    await rig.library.refresh();
    expect(rig.library.state().offline).toBe(true);
    expect(sizeOf(rig, "mystery:4b")).toBe(4e9);
    expect(rig.bridge.calls).not.toContain("registry mystery:4b");
    const asked = lookups(rig);
    await rig.library.download("mystery:4b");
    expect(rig.library.state().variants.find((v) => v.id === "mystery:4b")?.download?.text).toBe(
      "Сети нет: размеры взяты из сохранённых данных, скачивание недоступно.",
    );
    expect(lookups(rig)).toBe(asked);
    expect(rig.runtime.calls).not.toContain("pull");
  });

  test("nothing unsized: nothing asked, not offline", async () => {
    const rig = makeRig();
    await rig.library.refresh();
    expect(lookups(rig)).toBe(0);
    expect(rig.library.state().offline).toBe(false);
  });
});

test("a family with no variant to show is left out", async () => {
  const bridge = new FakeBridge();
  bridge.registry = async () => null;
  const rig = makeRig({ bridge, families: [...FIXTURE_FAMILIES, UNSIZED] });
  expect(rig.library.state().families.map((f) => f.family)).toContain("mystery"); // sizes unknown yet
  await rig.library.refresh();
  expect(rig.library.state().families.map((f) => f.family)).toEqual(["qwen3", "gemma3", "nomic-embed-text"]);
});

describe("catalogue refresh", () => {
  const answer = { generated_at: "2026-01-01T00:00:00Z", families: [{ family: "qwen3", tags: [{ tag: "32b", size: 20e9 }] }] };

  test("on opening, then on focus or every 10 minutes once the stored one is 3 hours old", async () => {
    const rig = makeRig({ stored: { [KEYS.remote]: { ...answer, fetched_at: -(CATALOGUE_MAX_AGE_MS - 60_000) } } });
    rig.bridge.catalogue = answer;
    rig.library.start();
    await until(() => !rig.library.state().refreshing && rig.clock.sleeping() === 1, "the opening refresh");
    expect(catalogueFetches(rig)).toBe(0); // stored one minute short of 3 hours ago
    rig.clock.advance(60_000);
    rig.focus();
    await until(() => catalogueFetches(rig) === 1 && !rig.library.state().refreshing, "the refresh on focus");
    expect(stored(rig, KEYS.remote)).toEqual({ ...answer, fetched_at: 60_000 });
    expect(rig.library.state().remoteFetchedAt).toBe(60_000);
    expect(sizeOf(rig, "qwen3:32b")).toBe(20e9);

    rig.clock.advance(CATALOGUE_CHECK_MS); // the check finds it fresh
    await until(() => rig.clock.sleeping() === 1 && !rig.library.state().refreshing, "the next check's wait");
    rig.focus();
    expect(catalogueFetches(rig)).toBe(1);
    rig.clock.advance(CATALOGUE_MAX_AGE_MS);
    await until(() => catalogueFetches(rig) === 2, "the refresh of the 10-minute check");
    rig.library.dispose();
  });

  test("one refresh at a time; a forced one fetches even when fresh", async () => {
    const rig = makeRig({ stored: { [KEYS.remote]: { ...answer, fetched_at: 0 } } });
    const first = deferred<unknown>();
    rig.bridge.catalogue = () => first.promise;
    rig.clock.advance(HOUR);
    const a = rig.library.refresh(true);
    const b = rig.library.refresh(true);
    first.resolve(answer);
    await Promise.all([a, b]);
    expect(catalogueFetches(rig)).toBe(1);
    expect(stored(rig, KEYS.remote).fetched_at).toBe(HOUR);
  });

  test.each<[string, unknown]>([
    ["an answer without families", { items: [] }],
    ["a failed fetch", () => Promise.reject(new Error("HTTP 500"))],
  ])("%s keeps the stored catalogue", async (_name, reply) => {
    const rig = makeRig({ stored: { [KEYS.remote]: { ...answer, fetched_at: 5 } } });
    rig.bridge.catalogue = reply;
    rig.clock.advance(CATALOGUE_MAX_AGE_MS + 10);
    await rig.library.refresh();
    expect(catalogueFetches(rig)).toBe(1);
    expect(stored(rig, KEYS.remote).fetched_at).toBe(5);
    expect(sizeOf(rig, "qwen3:32b")).toBe(20e9);
  });

  test("the machine is read once; starting answers once it and the runtime's list are read", async () => {
    const rig = makeRig();
    rig.runtime.list = [{ id: "m1", name: "qwen3:8b" }];
    await rig.library.start();
    expect(rig.library.state().runtimeReachable).toBe(true);
    expect(rig.library.state().machine).toEqual({ totalBytes: 16e9, os: "Ubuntu 24.04", distribution: "Ubuntu" });
    expect(rig.library.state().variants.find((v) => v.id === "qwen3:8b")?.fit).toBe("comfortable");
    await rig.library.refresh(true);
    expect(rig.bridge.calls.filter((c) => c === "machineMemory")).toHaveLength(1);
    rig.library.dispose();
  });
});
