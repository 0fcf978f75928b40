// The model library: the catalogue with its sizes and fit, the runtime's
// models, downloads, imports and the models of other applications, held
// as one state that screens read and subscribe to. Everything it reaches
// outside (the desktop bridge, the runtime, storage, time, telemetry) comes
// through `LibraryDeps`, so tests drive it by hand.
import { t } from "../../frame/i18n/language";
import type { LibraryDeps } from "./deps";
import { DOWNLOAD_TEXTS, isConnectionFailure } from "./download";
import { Downloads } from "./downloads";
import { addExternalText, importFailures, importResultText, type AddFailure } from "./import-texts";
import { knownLocations, parseInstalled } from "./installed";
import { lookupSizes } from "./lookups";
import { recommend } from "./recommend";
import { mergeCatalogue, parseRemoteCatalogue, type Catalogue, type RemoteCatalogue, type SizeInfo } from "./remote";
import type { DownloadState, ExternalModel, LibraryState, LinkDownload, MachineInfo, ModelLibrary, Variant } from "./types";
import { buildVariants, parseRegistryCache, registryCacheRecord, type RegistryCache } from "./variants";

export const CATALOGUE_MAX_AGE_MS = 3 * 3_600_000;
export const CATALOGUE_CHECK_MS = 10 * 60_000;
export const MESSAGE_MS = 6_000;

function machineInfo(raw: unknown): MachineInfo {
  const m = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const total = typeof m.totalBytes === "number" && m.totalBytes > 0 ? m.totalBytes : null;
  const name = typeof m.osName === "string" && m.osName !== "" ? m.osName : null;
  const version = typeof m.osVersion === "string" && m.osVersion !== "" ? m.osVersion : null;
  const os = name && version && !version.startsWith(name) ? `${name} ${version}` : (version ?? name);
  return { totalBytes: total, os, distribution: name };
}

function externalModels(raw: unknown): ExternalModel[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null && typeof e.path === "string")
    .map((e) => ({
      source: String(e.source ?? ""),
      name: String(e.name ?? ""),
      path: e.path as string,
      sizeBytes: typeof e.sizeBytes === "number" ? e.sizeBytes : 0,
      needsLink: e.needsLink === true,
      imported: e.imported === true,
    }));
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class LibraryStore implements ModelLibrary {
  private listeners = new Set<() => void>();
  private remote: RemoteCatalogue | null;
  private registry: RegistryCache;
  private catalogue: Catalogue;
  private unsized: string[] = [];
  private downloadStates = new Map<string, DownloadState>();
  private downloads: Downloads;
  private snapshot: LibraryState;
  private refreshing: Promise<void> | null = null;
  private lookedUp = false;
  private machineRead: Promise<void> | null = null;
  private messageToken = 0;
  private stopped = new AbortController();
  private startedRead: Promise<void> | null = null;

  constructor(private readonly deps: LibraryDeps) {
    this.remote = this.readJson(deps.keys.remote, parseRemoteCatalogue);
    this.registry = this.readJson(deps.keys.registry, parseRegistryCache) ?? new Map();
    this.catalogue = mergeCatalogue(deps.data.families, this.remote, deps.data.notes, deps.clock.now());
    this.snapshot = {
      families: [],
      variants: [],
      machine: null,
      offline: false,
      remoteFetchedAt: this.remote?.fetchedAt ?? null,
      refreshing: false,
      installed: [],
      runtimeReachable: null,
      external: null,
      message: null,
    };
    this.rebuild();
    this.downloads = new Downloads({
      deps,
      stopped: this.stopped.signal,
      variant: (id) => this.snapshot.variants.find((v) => v.id === id),
      offline: () => this.snapshot.offline,
      show: (id, state) => this.setDownload(id, state),
      refreshInstalled: () => this.refreshInstalled(),
      say: (text) => this.say(text),
    });
  }

  private readJson<T>(key: string, parse: (raw: unknown) => T): T | null {
    const text = this.deps.storage.read(key);
    if (text === null) return null;
    try {
      return parse(JSON.parse(text));
    } catch {
      return null;
    }
  }

  // Reads the machine and the runtime, refreshes the catalogue, and from
  // then on checks it when the window gains focus and every 10 minutes.
  // Answers when the machine and the runtime's list have been read, so a
  // recommendation made then knows what fits and what is installed.
  start(): Promise<void> {
    if (this.startedRead) return this.startedRead;
    this.startedRead = Promise.all([this.readMachine(), this.refreshInstalled()]).then(() => undefined);
    void this.refresh();
    const off = this.deps.onFocus(() => void this.refresh());
    this.stopped.signal.addEventListener("abort", off, { once: true });
    void (async () => {
      for (;;) {
        try {
          await this.deps.clock.sleep(CATALOGUE_CHECK_MS, this.stopped.signal);
        } catch {
          return;
        }
        void this.refresh();
      }
    })();
    return this.startedRead;
  }

  // Stops the timers and the polling; downloads already begun go on in
  // the runtime.
  dispose(): void {
    this.stopped.abort();
    this.downloads.stopPolling();
  }

  state(): LibraryState {
    return this.snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<LibraryState>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private rebuild(change: Partial<LibraryState> = {}): void {
    const installed = change.installed ?? this.snapshot.installed;
    const machine = change.machine === undefined ? this.snapshot.machine : change.machine;
    const built = buildVariants({
      catalogue: this.catalogue,
      registry: this.registry,
      builtinSizes: this.deps.data.sizes,
      totalBytes: machine?.totalBytes ?? null,
      installed,
      downloads: this.downloadStates,
    });
    this.unsized = built.unsized;
    // A family none of whose variants can be shown is left out too.
    const shown = new Set(built.variants.map((v) => v.family));
    this.update({ ...change, families: this.catalogue.families.filter((f) => shown.has(f.family)), variants: built.variants });
  }

  private setDownload(variantId: string, state: DownloadState | null): void {
    if (state === null) this.downloadStates.delete(variantId);
    else this.downloadStates.set(variantId, state);
    this.rebuild();
  }

  private say(text: string): void {
    const token = ++this.messageToken;
    this.update({ message: text });
    void this.deps.clock.sleep(MESSAGE_MS, this.stopped.signal).then(
      () => {
        if (this.messageToken === token) this.update({ message: null });
      },
      () => undefined,
    );
  }

  private readMachine(): Promise<void> {
    this.machineRead ??= (async () => {
      const bridge = this.deps.bridge();
      if (!bridge) return;
      try {
        this.rebuild({ machine: machineInfo(await bridge.machineMemory()) });
      } catch {
        // Without the machine's memory every fit stays unknown.
      }
    })();
    return this.machineRead;
  }

  // ---- Catalogue ----

  refresh(force = false): Promise<void> {
    if (this.refreshing) return this.refreshing;
    const fetchedAt = this.remote?.fetchedAt ?? null;
    const stale = force || fetchedAt === null || this.deps.clock.now() - fetchedAt >= CATALOGUE_MAX_AGE_MS;
    if (!stale && this.lookedUp) return Promise.resolve();
    this.refreshing = (async () => {
      this.update({ refreshing: true });
      try {
        if (stale) await this.fetchCatalogue();
        await this.lookUpSizes();
      } finally {
        this.refreshing = null;
        this.update({ refreshing: false });
      }
    })();
    return this.refreshing;
  }

  private async fetchCatalogue(): Promise<void> {
    const bridge = this.deps.bridge();
    if (!bridge) return;
    let answer: unknown;
    try {
      answer = await bridge.modelCatalogRemote();
    } catch {
      return; // the stored catalogue stays
    }
    const parsed = parseRemoteCatalogue(answer);
    if (!parsed) return;
    const now = this.deps.clock.now();
    this.deps.storage.write(this.deps.keys.remote, JSON.stringify({ ...(answer as object), fetched_at: now }));
    this.remote = { ...parsed, fetchedAt: now };
    this.catalogue = mergeCatalogue(this.deps.data.families, this.remote, this.deps.data.notes, now);
    this.rebuild({ remoteFetchedAt: now });
  }

  // Variants looked up and none answered: the network is away, sizes come
  // from what was stored and downloads wait.
  private async lookUpSizes(): Promise<void> {
    const bridge = this.deps.bridge();
    this.lookedUp = true;
    const ids = [...this.unsized];
    if (!bridge || ids.length === 0) {
      if (this.snapshot.offline) this.update({ offline: false });
      return;
    }
    const merge = (sizes: ReadonlyMap<string, SizeInfo>) => {
      for (const [id, size] of sizes) this.registry.set(id, size);
      this.rebuild();
    };
    const round = await lookupSizes(ids, (name, tag) => bridge.ollamaRegistryInfo(name, tag), this.deps.clock, merge);
    if (round.found > 0) this.deps.storage.write(this.deps.keys.registry, JSON.stringify(registryCacheRecord(this.registry)));
    this.update({ offline: round.answered === 0 });
  }

  recommend(preference: number, count: number): Variant[] {
    return recommend(this.snapshot.variants, preference, count);
  }

  // ---- The runtime's models ----

  async refreshInstalled(): Promise<void> {
    try {
      const installed = parseInstalled(await this.deps.runtime().models());
      this.rebuild({ installed, runtimeReachable: true });
    } catch {
      this.rebuild({ installed: [], runtimeReachable: false });
    }
  }

  // ---- Downloads ----

  download(variantId: string): Promise<void> {
    return this.downloads.download(variantId);
  }

  cancel(variantId: string): Promise<void> {
    return this.downloads.cancel(variantId);
  }

  downloadByLink(request: LinkDownload): Promise<string> {
    return this.downloads.byLink(request);
  }

  // ---- Imports ----

  async importFolder(): Promise<string | null> {
    const bridge = this.deps.bridge();
    if (!bridge) return null;
    let text: string;
    try {
      const folder = await bridge.chooseRuntimeImportDir(this.deps.options());
      if (typeof folder !== "string" || folder === "") return null;
      text = importResultText(await this.deps.runtime().import(folder));
    } catch (error) {
      text = isConnectionFailure(error) ? t(DOWNLOAD_TEXTS.unreachable) : messageOf(error);
    }
    this.say(text);
    await this.refreshInstalled();
    return text;
  }

  async discoverExternal(): Promise<void> {
    const bridge = this.deps.bridge();
    if (!bridge) return;
    if (this.snapshot.runtimeReachable === null) await this.refreshInstalled();
    try {
      const found = await bridge.discoverExternalModels(knownLocations(this.snapshot.installed));
      this.update({ external: externalModels(found) });
    } catch {
      this.update({ external: [] });
    }
  }

  async addExternal(models: readonly ExternalModel[]): Promise<string> {
    const bridge = this.deps.bridge();
    let added = 0;
    const failures: AddFailure[] = [];
    // Models already in the runtime are not added twice.
    for (const model of models.filter((m) => !m.imported)) {
      try {
        if (!bridge) throw new Error(t(DOWNLOAD_TEXTS.noDesktop));
        const folder = await bridge.prepareModelImport(
          { path: model.path, name: model.name, needsLink: model.needsLink },
          this.deps.options().modelsDir ?? "",
        );
        const answer = await this.deps.runtime().import(String(folder));
        const refused = importFailures(answer);
        if (refused.length > 0) throw new Error(refused.map((f) => f.error).join("; "));
        added += 1;
      } catch (error) {
        failures.push({ model, error: isConnectionFailure(error) ? t(DOWNLOAD_TEXTS.unreachable) : messageOf(error) });
      }
    }
    const text = addExternalText(added, failures);
    this.say(text);
    await this.refreshInstalled();
    await this.discoverExternal();
    return text;
  }

  // ---- Installed models ----

  private nameOf(id: string): string {
    return this.snapshot.installed.find((m) => m.id === id)?.name ?? id;
  }

  private async act(id: string, action: () => Promise<unknown>, done: string): Promise<void> {
    const name = this.nameOf(id);
    try {
      await action();
      this.say(t(done, { name }));
    } catch (error) {
      this.say(isConnectionFailure(error) ? t(DOWNLOAD_TEXTS.unreachable) : messageOf(error));
    }
    await this.refreshInstalled();
  }

  // The model's own context size, else the runtime's default, else the
  // model's recommended one.
  contextFor(id: string): number | undefined {
    const own = this.deps.ownContext(id);
    if (own !== null && own > 0) return own;
    const runtimeDefault = this.deps.options().contextLength;
    if (runtimeDefault > 0) return runtimeDefault;
    return this.snapshot.installed.find((m) => m.id === id)?.contextSize ?? undefined;
  }

  load(id: string): Promise<void> {
    const contextSize = this.contextFor(id);
    return this.act(id, () => this.deps.runtime().load(id, contextSize === undefined ? {} : { contextSize }), "{name} загружена.");
  }

  unload(id: string): Promise<void> {
    return this.act(id, () => this.deps.runtime().unload(id), "{name} выгружена.");
  }

  remove(id: string): Promise<void> {
    return this.act(id, () => this.deps.runtime().remove(id), "{name} удалена.");
  }
}
