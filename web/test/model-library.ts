// A model library on fakes: a runtime whose answers the test gives (or
// holds back), a bridge with the library's commands, storage in a map, a
// hand-moved clock and the telemetry it reported.
import type { EventProps } from "../src/frame/events";
import type { BuiltinFamily, SizeRow } from "../src/models/library/catalog-data";
import type { LibraryBridge, LibraryDeps, LibraryRuntime } from "../src/models/library/deps";
import { LibraryStore } from "../src/models/library/store";
import { optionsOf, type RuntimeOptions } from "../src/models/runtime/options";
import { normalizeSettings } from "../src/settings/record";
import { ManualClock } from "./kernel-engine";

type Answer = unknown | (() => Promise<unknown>);
const answer = (value: Answer): Promise<unknown> => (typeof value === "function" ? (value as () => Promise<unknown>)() : Promise.resolve(value));

// Each route answers from its queue (the last answer repeats), or from a
// function; every call is logged as "route arg".
export class FakeRuntime implements LibraryRuntime {
  calls: string[] = [];
  bodies: unknown[] = [];
  list: unknown[] = [];
  pullAnswers: Answer[] = [{ id: "m1" }];
  statusAnswers: Answer[] = [{ status: "ready" }];
  importAnswers: Answer[] = [{ imported: 1 }];
  failWith: Partial<Record<"models" | "load" | "unload" | "remove" | "import", unknown>> = {};

  private next(queue: Answer[]): Promise<unknown> {
    return answer(queue.length > 1 ? queue.shift() : queue[0]);
  }

  private fail(route: keyof FakeRuntime["failWith"]): Promise<never> | null {
    return route in this.failWith ? Promise.reject(this.failWith[route]) : null;
  }

  models = async () => {
    this.calls.push("models");
    return this.fail("models") ?? { models: this.list };
  };
  pull = (body: unknown) => {
    this.calls.push("pull");
    this.bodies.push(body);
    return this.next(this.pullAnswers);
  };
  status = (id: string) => {
    this.calls.push(`status ${id}`);
    return this.next(this.statusAnswers);
  };
  remove = async (id: string) => {
    this.calls.push(`remove ${id}`);
    return this.fail("remove") ?? {};
  };
  import = (path: string) => {
    this.calls.push(`import ${path}`);
    return this.fail("import") ?? this.next(this.importAnswers);
  };
  load = async (id: string, options?: unknown) => {
    this.calls.push(`load ${id}`);
    this.bodies.push(options);
    return this.fail("load") ?? {};
  };
  unload = async (id: string) => {
    this.calls.push(`unload ${id}`);
    return this.fail("unload") ?? {};
  };
}

export class FakeBridge implements LibraryBridge {
  calls: string[] = [];
  memory: unknown = { totalBytes: 16e9, osName: "Ubuntu", osVersion: "24.04" };
  catalogue: Answer = () => Promise.reject(new Error("offline"));
  registry: (name: string, tag: string) => Promise<unknown> = async () => null;
  external: unknown[] = [];
  prepared: (path: string) => Promise<unknown> = async (path) => `/models/imported/${path.split("/").pop()}`;
  chosenFolder: unknown = "/home/u/gguf";
  lastKnown: string[] = [];
  lastModelsDir: string | null = null;

  machineMemory = async () => {
    this.calls.push("machineMemory");
    return this.memory;
  };
  modelCatalogRemote = () => {
    this.calls.push("modelCatalogRemote");
    return answer(this.catalogue);
  };
  ollamaRegistryInfo = (name: string, tag: string) => {
    this.calls.push(`registry ${name}:${tag}`);
    return this.registry(name, tag);
  };
  discoverExternalModels = async (known: string[]) => {
    this.lastKnown = known;
    return this.external;
  };
  prepareModelImport = (request: { path: string }, modelsDir: string) => {
    this.lastModelsDir = modelsDir;
    return this.prepared(request.path);
  };
  chooseRuntimeImportDir = async () => this.chosenFolder;
}

export const FIXTURE_FAMILIES: BuiltinFamily[] = [
  { family: "qwen3", name: "Qwen3", vendor: "Alibaba", purpose: "general", capabilities: ["tools"], note: "Заметка.", tags: ["8b", "14b"] },
  { family: "gemma3", name: "Gemma 3", vendor: "Google", purpose: "general", capabilities: [], note: "Заметка.", tags: ["1b", "4b"] },
  { family: "nomic-embed-text", name: "Nomic", vendor: "Nomic AI", purpose: "embedding", capabilities: ["embedding"], note: "Заметка.", tags: ["latest"] },
];

export const FIXTURE_SIZES: Record<string, SizeRow> = {
  "qwen3:8b": [5.2, "8.2B", "Q4_K_M"],
  "qwen3:14b": [9.3, "14.8B", "Q4_K_M"],
  "gemma3:1b": [0.8, "999.89M", "Q4_K_M"],
  "gemma3:4b": [3.3, "4.3B", "Q4_K_M"],
  "nomic-embed-text:latest": [0.27, "137M", "F16"],
};

export interface Rig {
  library: LibraryStore;
  runtime: FakeRuntime;
  bridge: FakeBridge;
  clock: ManualClock;
  stored: Map<string, string>;
  events: { name: string; props: EventProps }[];
  focus(): void;
  options: RuntimeOptions;
  contexts: Map<string, number>;
}

export const KEYS = { remote: "remote-key", registry: "registry-key" };

export function makeRig(
  setup: {
    bridge?: FakeBridge | null;
    stored?: Record<string, unknown>;
    families?: BuiltinFamily[];
    sizes?: Record<string, SizeRow>;
    notes?: Record<string, string>;
  } = {},
): Rig {
  const runtime = new FakeRuntime();
  const bridge = setup.bridge === undefined ? new FakeBridge() : setup.bridge;
  const clock = new ManualClock();
  const stored = new Map(Object.entries(setup.stored ?? {}).map(([k, v]) => [k, JSON.stringify(v)]));
  const events: Rig["events"] = [];
  const focusListeners = new Set<() => void>();
  const options = optionsOf(normalizeSettings({ runtime: { modelsDir: "/data/models" } }));
  const contexts = new Map<string, number>();
  const deps: LibraryDeps = {
    bridge: () => bridge,
    runtime: () => runtime,
    options: () => options,
    ownContext: (id) => contexts.get(id) ?? null,
    storage: {
      read: (key) => stored.get(key) ?? null,
      write: (key, text) => {
        stored.set(key, text);
        return true;
      },
    },
    keys: KEYS,
    clock,
    track: (name, props) => events.push({ name, props }),
    onFocus: (listener) => {
      focusListeners.add(listener);
      return () => focusListeners.delete(listener);
    },
    data: { families: setup.families ?? FIXTURE_FAMILIES, sizes: setup.sizes ?? FIXTURE_SIZES, notes: setup.notes ?? {} },
  };
  return {
    library: new LibraryStore(deps),
    runtime,
    bridge: bridge as FakeBridge,
    clock,
    stored,
    events,
    focus: () => focusListeners.forEach((l) => l()),
    options,
    contexts,
  };
}
