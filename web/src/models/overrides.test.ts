// @vitest-environment node
// Per-model overrides: what survives from stored data, how they lay over
// list entries, their storage round trip per account, and the hand-over
// of the record earlier versions shared between accounts.
import { afterEach, describe, expect, test, vi } from "vitest";
import type { ModelEntry } from "./entry";
import { applyOverrides, normaliseOverrides, OVERRIDES_EVENT, parseLimit, readOverrides, writeOverride, CONTEXT_BOUNDS, OUTPUT_BOUNDS } from "./overrides";
import { setSessionUser } from "../frame/account";
import { STORAGE_KEYS } from "../frame/storage/keys";

const entry = (id: string, capabilities: string[] = [], extra: Partial<ModelEntry> = {}): ModelEntry => ({
  id,
  name: id,
  provider: "lmstudio",
  runtime: "LM Studio",
  context_size: 4096,
  context_source: "fallback",
  context_confirmed: false,
  context_limit_type: "window",
  capabilities,
  ...extra,
});

describe("stored overrides are normalised", () => {
  test.each<[string, unknown, unknown]>([
    ["not an object", "[1,2]", {}],
    ["an array", [{ tools: true }], {}],
    ["null", null, {}],
    ["a full override", { m: { tools: false, context_size: 32_768, max_output: 2048 } }, { m: { tools: false, context_size: 32_768, max_output: 2048 } }],
    ["tool support that is not a boolean", { m: { tools: "yes", context_size: 8192 } }, { m: { context_size: 8192 } }],
    ["fractions, strings and negatives", { m: { context_size: 8192.5, max_output: "512" }, n: { context_size: -1 } }, {}],
    ["a window below the lower bound", { m: { context_size: CONTEXT_BOUNDS.min - 1 } }, {}],
    ["a window at both bounds", { a: { context_size: CONTEXT_BOUNDS.min }, b: { context_size: CONTEXT_BOUNDS.max } }, { a: { context_size: CONTEXT_BOUNDS.min }, b: { context_size: CONTEXT_BOUNDS.max } }],
    ["an output above the upper bound", { m: { max_output: OUTPUT_BOUNDS.max + 1, tools: true } }, { m: { tools: true } }],
    ["an output that fills the whole window", { m: { context_size: 4096, max_output: 4096 } }, { m: { context_size: 4096 } }],
    ["an empty override and an empty id", { m: {}, "": { tools: true }, " ": { tools: true } }, {}],
    ["unknown fields", { m: { tools: true, colour: "red" } }, { m: { tools: true } }],
  ])("%s", (_name, raw, expected) => {
    expect(normaliseOverrides(raw)).toEqual(expected);
  });
});

describe("typed limits", () => {
  test.each<[string, number | null]>([
    ["16384", 16_384],
    ["16 384", 16_384],
    [" 8192 ", 8192],
    ["", null],
    ["0", null],
    ["-4096", null],
    ["4096.5", null],
    ["1e5", null],
    ["99999999999", null],
    ["256", null],
  ])("%j as a window → %s", (text, expected) => {
    expect(parseLimit(text, CONTEXT_BOUNDS)).toBe(expected);
  });
});

describe("overrides laid over list entries", () => {
  const list = [entry("emb", ["embeddings"]), entry("chat", ["vision"], { max_output: 1000 }), entry("plain")];

  test("an entry without an override is kept as it is", () => {
    const out = applyOverrides(list, { other: { tools: true } });
    expect(out).toEqual(list);
  });

  test.each<[string, string, object, Partial<ModelEntry>]>([
    ["yes over embedding-only capabilities", "emb", { tools: true }, { supportsTools: true, capabilities: ["embeddings"] }],
    ["no over a vision model", "chat", { tools: false }, { supportsTools: false, capabilities: ["vision"] }],
    ["a window, then confirmed", "plain", { context_size: 65_536 }, { context_size: 65_536, context_confirmed: true }],
    ["an output limit, also asked for", "chat", { max_output: 256 }, { max_output: 256, max_tokens: 256, context_size: 4096 }],
  ])("%s", (_name, id, override, expected) => {
    const before = structuredClone(list);
    const found = applyOverrides(list, normaliseOverrides({ [id]: override })).find((e) => e.id === id)!;
    expect(found).toMatchObject(expected);
    // Tool support stays "as detected" unless the override names it.
    expect(Object.prototype.hasOwnProperty.call(found, "supportsTools")).toBe("tools" in override);
    // The list's own entries are not changed.
    expect(list).toEqual(before);
  });

  test("a model id that names an object property is not an override", () => {
    expect(applyOverrides([entry("constructor")], {})[0]).toEqual(entry("constructor"));
  });
});

describe("storage", () => {
  const own = (account: string) => `${STORAGE_KEYS.modelOverrides}:${account}`;
  afterEach(() => {
    setSessionUser(null);
    vi.unstubAllGlobals();
  });

  // `failing` refuses every read and write; `refusedWrites` refuses writes
  // only.
  function fakeWindow(store: Map<string, string>, failing = false, refusedWrites = false) {
    const events: string[] = [];
    vi.stubGlobal("window", {
      localStorage: {
        getItem: (k: string) => {
          if (failing) throw new Error("denied");
          return store.get(k) ?? null;
        },
        setItem: (k: string, v: string) => {
          if (failing || refusedWrites) throw new Error("quota");
          store.set(k, v);
        },
        removeItem: (k: string) => store.delete(k),
      },
      dispatchEvent: (e: Event) => events.push(e.type),
    });
    vi.stubGlobal("CustomEvent", class extends Event {});
    return events;
  }

  test("a written override reads back, clears, and tells the views each time", () => {
    const store = new Map<string, string>();
    const events = fakeWindow(store);
    expect(writeOverride("qwen", { tools: false, context_size: 16_384 })).toBe(true);
    expect(writeOverride("llama", { max_output: 512 })).toBe(true);
    expect(readOverrides()).toEqual({ qwen: { tools: false, context_size: 16_384 }, llama: { max_output: 512 } });
    expect(writeOverride("qwen", null)).toBe(true);
    expect(writeOverride("llama", {})).toBe(true);
    expect(JSON.parse(store.get(STORAGE_KEYS.modelOverrides)!)).toEqual({});
    expect(events).toEqual(Array(4).fill(OVERRIDES_EVENT));
  });

  test("unreadable or broken storage reads as no overrides; a refused write says so", () => {
    const store = new Map([[STORAGE_KEYS.modelOverrides, "{not json"]]);
    fakeWindow(store);
    expect(readOverrides()).toEqual({});
    const events = fakeWindow(store, true);
    expect(readOverrides()).toEqual({});
    expect(writeOverride("qwen", { tools: true })).toBe(false);
    expect(events).toEqual([]);
  });

  test("two accounts on one machine keep two sets", () => {
    const store = new Map<string, string>();
    fakeWindow(store);
    setSessionUser({ id: "ann" });
    expect(writeOverride("qwen", { tools: false })).toBe(true);
    setSessionUser({ id: "bob" });
    expect(readOverrides()).toEqual({});
    expect(writeOverride("qwen", { context_size: 8192 })).toBe(true);
    expect(readOverrides()).toEqual({ qwen: { context_size: 8192 } });
    setSessionUser({ id: "ann" });
    expect(readOverrides()).toEqual({ qwen: { tools: false } });
    expect([...store.keys()].sort()).toEqual([own("ann"), own("bob")]);
  });

  test.each<[string, string, object | null, object]>([
    ["into an empty account", '{"qwen":{"tools":false},"bad":{"tools":"x"}}', null, { qwen: { tools: false } }],
    ["under the account's own, which win", '{"qwen":{"tools":false},"llama":{"max_output":512}}', { qwen: { context_size: 8192 } }, { qwen: { context_size: 8192 }, llama: { max_output: 512 } }],
    ["a broken shared record hands over nothing", "{not json", null, {}],
  ])("the shared record of earlier versions moves once: %s", (_name, shared, ownRecord, expected) => {
    const store = new Map<string, string>([[STORAGE_KEYS.modelOverrides, shared]]);
    if (ownRecord) store.set(own("ann"), JSON.stringify(ownRecord));
    fakeWindow(store);
    setSessionUser({ id: "ann" });
    expect(readOverrides()).toEqual(expected);
    expect(store.has(STORAGE_KEYS.modelOverrides)).toBe(false);
    expect(JSON.parse(store.get(own("ann"))!)).toEqual(expected);
    // Another account that signs in later finds nothing left to take.
    setSessionUser({ id: "bob" });
    expect(readOverrides()).toEqual({});
    expect(store.has(own("bob"))).toBe(false);
  });

  test("a refused write keeps the shared record, still in force, and the next read moves it", () => {
    const store = new Map<string, string>([[STORAGE_KEYS.modelOverrides, '{"qwen":{"tools":false}}']]);
    fakeWindow(store, false, true);
    setSessionUser({ id: "ann" });
    expect(readOverrides()).toEqual({ qwen: { tools: false } });
    expect([...store.keys()]).toEqual([STORAGE_KEYS.modelOverrides]);
    expect(store.get(STORAGE_KEYS.modelOverrides)).toBe('{"qwen":{"tools":false}}');
    fakeWindow(store);
    expect(readOverrides()).toEqual({ qwen: { tools: false } });
    expect(store.has(STORAGE_KEYS.modelOverrides)).toBe(false);
  });
});
