// Downloads of catalogue variants and by link. A catalogue download asks
// the registry for the weights, has the runtime pull them with their
// checksum and polls the model's status every second; a cancel stops the
// polling and deletes the runtime's partial model, also when the pull
// answers only after the cancel.
import { t } from "../../frame/i18n/language";
import type { LibraryBridge, LibraryDeps } from "./deps";
import {
  DOWNLOAD_TEXTS,
  DownloadError,
  downloadSourceUrl,
  failureReason,
  failureText,
  nameFromUrl,
  pulledStatus,
  registryNameAndTag,
  sha256Of,
} from "./download";
import { registryWeights } from "./lookups";
import type { DownloadState, LinkDownload, Variant } from "./types";

export const STATUS_POLL_MS = 1_000;

// What downloads need of the library.
export interface DownloadHost {
  readonly deps: LibraryDeps;
  readonly stopped: AbortSignal;
  variant(id: string): Variant | undefined;
  offline(): boolean;
  show(variantId: string, state: DownloadState | null): void;
  refreshInstalled(): Promise<void>;
  say(text: string): void;
}

interface DownloadJob {
  variantId: string;
  cancelled: boolean;
  modelId: string | null;
  stop: AbortController;
}

const sizeGb = (bytes: number | null) => (bytes === null ? null : Math.round(bytes / 1e8) / 10);

export class Downloads {
  private jobs = new Map<string, DownloadJob>();

  constructor(private readonly host: DownloadHost) {}

  // Stops every polling loop; the runtime's downloads go on.
  stopPolling(): void {
    for (const job of this.jobs.values()) job.stop.abort();
  }

  async download(variantId: string): Promise<void> {
    const variant = this.host.variant(variantId);
    if (!variant || this.jobs.has(variantId)) return;
    const bridge = this.host.deps.bridge();
    if (!bridge) {
      this.host.show(variantId, { phase: "failed", fraction: null, text: t(DOWNLOAD_TEXTS.noDesktop), modelId: null });
      return;
    }
    if (this.host.offline()) {
      this.host.show(variantId, { phase: "failed", fraction: null, text: t(DOWNLOAD_TEXTS.offline), modelId: null });
      return;
    }
    const job: DownloadJob = { variantId, cancelled: false, modelId: null, stop: new AbortController() };
    this.jobs.set(variantId, job);
    const facts = { family: variant.family, size_gb: sizeGb(variant.sizeBytes) };
    this.host.deps.track("model_download", { status: "started", ...facts });
    this.host.show(variantId, { phase: "preparing", fraction: null, text: t(DOWNLOAD_TEXTS.preparing), modelId: null });
    void this.host.refreshInstalled();
    const over = () => job.cancelled || this.host.stopped.aborted;
    try {
      await this.runDownload(job, variant, bridge);
      if (over()) return;
      this.jobs.delete(variantId);
      this.host.show(variantId, null);
      this.host.deps.track("model_download", { status: "finished", ...facts });
    } catch (error) {
      if (over()) return;
      this.jobs.delete(variantId);
      this.host.show(variantId, { phase: "failed", fraction: null, text: failureText(error), modelId: job.modelId });
      this.host.deps.track("model_download", { status: "failed", ...facts, reason: failureReason(error) });
    } finally {
      if (!over()) await this.host.refreshInstalled();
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
    const runtime = this.host.deps.runtime();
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
      await this.host.refreshInstalled();
      return;
    }
    this.host.show(variant.id, { phase: "downloading", fraction: null, text: t(DOWNLOAD_TEXTS.downloading), modelId: id });
    for (;;) {
      try {
        await this.host.deps.clock.sleep(STATUS_POLL_MS, job.stop.signal);
      } catch {
        return; // cancelled
      }
      const status = pulledStatus(await runtime.status(id));
      if (job.cancelled) return;
      if (status.status === "error") throw new Error(status.errorMessage ?? t(DOWNLOAD_TEXTS.failed));
      if (status.status !== "downloading") return;
      this.host.show(variant.id, { phase: "downloading", fraction: status.fraction, text: status.text, modelId: id });
    }
  }

  // Stops the polling, removes the runtime's partial model (at once, or
  // when the pull answers with its id) and clears the progress.
  async cancel(variantId: string): Promise<void> {
    const job = this.jobs.get(variantId);
    this.jobs.delete(variantId);
    this.host.show(variantId, null);
    if (!job) return;
    job.cancelled = true;
    job.stop.abort();
    if (job.modelId === null) return;
    await this.host.deps.runtime().remove(job.modelId).catch(() => undefined);
    await this.host.refreshInstalled();
  }

  async byLink(request: LinkDownload): Promise<string> {
    const sourceUrl = request.sourceUrl.trim();
    if (sourceUrl === "") return t("Укажите URL GGUF-модели.");
    const optional = (value: string) => (value.trim() === "" ? undefined : value.trim());
    try {
      const answer = await this.host.deps.runtime().pull({
        name: request.name.trim() || nameFromUrl(sourceUrl),
        source_url: sourceUrl,
        family: optional(request.family),
        parameters: optional(request.parameters),
        quantization: optional(request.quantization),
      });
      const id = typeof answer === "object" && answer !== null ? (answer as { id?: unknown }).id : undefined;
      const text = typeof id === "string" && id !== "" ? t("Скачивание началось: {id}", { id }) : t(DOWNLOAD_TEXTS.notStarted);
      this.host.say(text);
      return text;
    } catch (error) {
      const text = failureText(error);
      this.host.say(text);
      return text;
    } finally {
      await this.host.refreshInstalled();
    }
  }
}
