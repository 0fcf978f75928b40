// The model library: the catalogue with its sizes and fit, the runtime's
// models, downloads, imports and the models of other applications, held
// as one state that screens read and subscribe to. Everything it reaches
// outside (the desktop bridge, the runtime, storage, time, telemetry) comes
// through `LibraryDeps`, so tests drive it by hand.
import type { EventProps } from "../../frame/events";
import { t } from "../../frame/i18n/language";
import type { Clock } from "../clock";
import type { RuntimeHttp } from "../runtime-http";
import type { RuntimeOptions } from "../runtime/options";
import type { BuiltinFamily, SizeRow } from "./catalog-data";
import {
  DOWNLOAD_TEXTS,
  DownloadError,
  downloadSourceUrl,
  failureReason,
  failureText,
  isConnectionFailure,
  pulledStatus,
  sha256Of,
  registryNameAndTag,
} from "./download";
import { addExternalText, importFailures, importResultText, type AddFailure } from "./import-texts";
import { knownLocations, parseInstalled } from "./installed";
import { lookupSizes, registryWeights } from "./lookups";
import { recommend } from "./recommend";
import { mergeCatalogue, parseRemoteCatalogue, type Catalogue, type RemoteCatalogue, type SizeInfo } from "./remote";
import type { DownloadState, ExternalModel, LibraryState, LinkDownload, MachineInfo, ModelLibrary, Variant } from "./types";
import { buildVariants, parseRegistryCache, registryCacheRecord, type RegistryCache } from "./variants";

export type LibraryRuntime = Pick<RuntimeHttp, "pull" | "status" | "remove" | "import" | "models" | "load" | "unload">;

// The desktop bridge's commands the library calls.
export interface LibraryBridge {
  machineMemory(): Promise<unknown>;
  modelCatalogRemote(): Promise<unknown>;
  ollamaRegistryInfo(name: string, tag: string): Promise<unknown>;
  discoverExternalModels(known: string[]): Promise<unknown>;
  prepareModelImport(request: { path: string; name: string; needsLink: boolean }, modelsDir: string): Promise<unknown>;
  chooseRuntimeImportDir(options: RuntimeOptions): Promise<unknown>;
}

export interface LibraryStorage {
  read(key: string): string | null;
  write(key: string, text: string): boolean;
}

export interface LibraryData {
  families: readonly BuiltinFamily[];
  sizes: Readonly<Record<string, SizeRow>>;
  notes: Readonly<Record<string, string>>;
}

export interface LibraryDeps {
  bridge(): LibraryBridge | null; // null outside the desktop application
  runtime(): LibraryRuntime;
  options(): RuntimeOptions;
  ownContext(modelId: string): number | null; // the user's context size for the model
  storage: LibraryStorage;
  keys: { remote: string; registry: string };
  clock: Clock;
  track(name: string, props: EventProps): void;
  onFocus(listener: () => void): () => void;
  data: LibraryData;
}

export const CATALOGUE_MAX_AGE_MS = 3 * 3_600_000;
export const CATALOGUE_CHECK_MS = 10 * 60_000;
export const STATUS_POLL_MS = 1_000;
export const MESSAGE_MS = 6_000;

interface DownloadJob {
  variantId: string;
  cancelled: boolean;
  modelId: string | null;
  stop: AbortController;
}

const sizeGb = (bytes: number | null) => (bytes === null ? null : Math.round(bytes / 1e8) / 10);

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
  private downloads = new Map<string, DownloadState>();
  private jobs = new Map<string, DownloadJob>();
  private snapshot: LibraryState;
  private refreshing: Promise<void> | null = null;
  private lookedUp = false;
  private machineRead: Promise<void> | null = null;
  private messageToken = 0;
  private stopped = new AbortController();
  private started = false;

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
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.readMachine();
    void this.refreshInstalled();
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
  }

  dispose(): void {
    this.stopped.abort();
    for (const job of this.jobs.values()) job.stop.abort();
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
      downloads: this.downloads,
    });
    this.unsized = built.unsized;
    this.update({ ...change, families: this.catalogue.families, variants: built.variants });
  }

  private setDownload(variantId: string, state: DownloadState | null): void {
    if (state === null) this.downloads.delete(variantId);
    else this.downloads.set(variantId, state);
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

  async download(variantId: string): Promise<void> {
    const variant = this.snapshot.variants.find((v) => v.id === variantId);
    if (!variant || this.jobs.has(variantId)) return;
    const bridge = this.deps.bridge();
    if (!bridge) {
      this.setDownload(variantId, { phase: "failed", fraction: null, text: t(DOWNLOAD_TEXTS.noDesktop), modelId: null });
      return;
    }
    if (this.snapshot.offline) {
      this.setDownload(variantId, { phase: "failed", fraction: null, text: t(DOWNLOAD_TEXTS.offline), modelId: null });
      return;
    }
    const job: DownloadJob = { variantId, cancelled: false, modelId: null, stop: new AbortController() };
    this.jobs.set(variantId, job);
    const facts = { family: variant.family, size_gb: sizeGb(variant.sizeBytes) };
    this.deps.track("model_download", { status: "started", ...facts });
    this.setDownload(variantId, { phase: "preparing", fraction: null, text: t(DOWNLOAD_TEXTS.preparing), modelId: null });
    void this.refreshInstalled();
    try {
      await this.runDownload(job, variant, bridge);
      if (job.cancelled) return;
      this.jobs.delete(variantId);
      this.setDownload(variantId, null);
      this.deps.track("model_download", { status: "finished", ...facts });
    } catch (error) {
      if (job.cancelled) return;
      this.jobs.delete(variantId);
      this.setDownload(variantId, { phase: "failed", fraction: null, text: failureText(error), modelId: job.modelId });
      this.deps.track("model_download", { status: "failed", ...facts, reason: failureReason(error) });
    } finally {
      if (!job.cancelled) await this.refreshInstalled();
    }
  }

  private async runDownload(job: DownloadJob, variant: Variant, bridge: LibraryBridge): Promise<void> {
    const { name, tag } = registryNameAndTag(variant.id);
    const info = await bridge.ollamaRegistryInfo(name, tag);
    const weights = registryWeights(info);
    if (!weights) throw new DownloadError(t(DOWNLOAD_TEXTS.notInCatalogue), "not_found");
    if (job.cancelled) return;
    const size = typeof info === "object" && info !== null ? (info as Record<string, unknown>) : {};
    const quantization = typeof size.quantization === "string" ? size.quantization : variant.quantization;
    const parameters = typeof size.parameters === "string" ? size.parameters : variant.parameters;
    const runtime = this.deps.runtime();
    const answer = await runtime.pull({
      name: variant.id,
      source_url: downloadSourceUrl(weights.url, variant.family, variant.tag, quantization),
      sha256: sha256Of(weights.digest),
      quantization: quantization ?? undefined,
      parameters: parameters ?? undefined,
      family: variant.family,
    });
    const id = typeof answer === "object" && answer !== null ? (answer as { id?: unknown }).id : undefined;
    if (typeof id !== "string" || id === "") throw new DownloadError(t(DOWNLOAD_TEXTS.notStarted), "other");
    job.modelId = id;
    // A cancel that came while the pull was on its way removes the model
    // the runtime has just begun.
    if (job.cancelled) {
      await runtime.remove(id).catch(() => undefined);
      await this.refreshInstalled();
      return;
    }
    this.setDownload(variant.id, { phase: "downloading", fraction: null, text: t(DOWNLOAD_TEXTS.downloading), modelId: id });
    for (;;) {
      try {
        await this.deps.clock.sleep(STATUS_POLL_MS, job.stop.signal);
      } catch {
        return; // cancelled
      }
      const status = pulledStatus(await runtime.status(id));
      if (job.cancelled) return;
      if (status.status === "error") throw new Error(status.errorMessage ?? t(DOWNLOAD_TEXTS.failed));
      if (status.status !== "downloading") return;
      this.setDownload(variant.id, { phase: "downloading", fraction: status.fraction, text: status.text, modelId: id });
    }
  }

  // Stops the polling, removes the runtime's partial model (at once, or
  // when the pull answers with its id) and clears the progress.
  async cancel(variantId: string): Promise<void> {
    const job = this.jobs.get(variantId);
    this.jobs.delete(variantId);
    this.setDownload(variantId, null);
    if (!job) return;
    job.cancelled = true;
    job.stop.abort();
    if (job.modelId === null) return;
    await this.deps.runtime().remove(job.modelId).catch(() => undefined);
    await this.refreshInstalled();
  }

  async downloadByLink(request: LinkDownload): Promise<string> {
    const sourceUrl = request.sourceUrl.trim();
    if (sourceUrl === "") return t("Укажите URL GGUF-модели.");
    const optional = (value: string) => (value.trim() === "" ? undefined : value.trim());
    try {
      const answer = await this.deps.runtime().pull({
        name: request.name.trim() || nameFromUrl(sourceUrl),
        source_url: sourceUrl,
        family: optional(request.family),
        parameters: optional(request.parameters),
        quantization: optional(request.quantization),
      });
      const id = typeof answer === "object" && answer !== null ? (answer as { id?: unknown }).id : undefined;
      const text = typeof id === "string" && id !== "" ? t("Скачивание началось: {id}", { id }) : t(DOWNLOAD_TEXTS.notStarted);
      this.say(text);
      return text;
    } catch (error) {
      const text = failureText(error);
      this.say(text);
      return text;
    } finally {
      await this.refreshInstalled();
    }
  }

  // ---- Imports ----

  async importFolder(): Promise<string | null> {
    const bridge = this.deps.bridge();
    if (!bridge) return null;
    const folder = await bridge.chooseRuntimeImportDir(this.deps.options());
    if (typeof folder !== "string" || folder === "") return null;
    let text: string;
    try {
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
    for (const model of models) {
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

// The name a link download gets when none is typed: the file's name
// without ".gguf".
export function nameFromUrl(url: string): string {
  let path = url;
  try {
    path = new URL(url).pathname;
  } catch {
    // Not an absolute address: its own last part.
  }
  const last = path.split(/[/\\]/).filter((p) => p !== "").pop() ?? "";
  let decoded = last;
  try {
    decoded = decodeURIComponent(last);
  } catch {
    // Keep the raw text.
  }
  return decoded.replace(/\.gguf$/i, "") || "model";
}
