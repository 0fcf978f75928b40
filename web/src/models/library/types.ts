// The model library's shapes: the catalogue of model families and their
// variants, how each fits this computer, downloads in progress, the models
// other applications keep on this computer, and the operations the "Модели"
// view and the setup's model page call.

export type PurposeId = "general" | "code" | "reasoning" | "vision" | "small" | "embedding";
export type CapabilityId = "tools" | "thinking" | "vision" | "embedding";
export type Fit = "comfortable" | "tight" | "too_big" | "unknown";

// One catalogue entry: a family of the registry with its tags.
export interface Family {
  family: string; // registry name, e.g. "qwen3"
  name: string;
  vendor: string;
  purpose: PurposeId;
  capabilities: CapabilityId[];
  note: string; // one Russian sentence
  tags: string[]; // registry tags, e.g. "latest", "8b"
  updatedDays: number | null;
  pulls: number | null;
  specialized: boolean; // never recommended
  fromServer: boolean; // came from the remote catalogue
}

export interface DownloadState {
  phase: "preparing" | "downloading" | "failed";
  fraction: number | null; // 0..0.99 while downloading, when known
  text: string; // "подготовка", "{downloaded} из {total} · {speed}/с", "скачивается", or the error
  modelId: string | null; // the runtime's id once the pull answered
}

// One tag of a family, with the family's fields.
export interface Variant extends Family {
  id: string; // "{family}:{tag}"
  tag: string;
  sizeBytes: number | null;
  parameters: string | null; // "8.2B"
  quantization: string | null; // "Q4_K_M"
  required: number | null; // memory needed, bytes
  fit: Fit;
  installed: boolean;
  download: DownloadState | null;
}

// A model the runtime lists (its /api/models entries, as read).
export interface InstalledModel {
  id: string;
  name: string;
  status: string; // "downloading", "error", or a ready / loaded state
  progress: number | null;
  provider: string | null;
  filePath: string | null;
  sourceUrl: string | null;
  downloadedAt: string | null;
  contextSize: number | null; // recommended_settings.context_size
  trainingContext: number | null;
}

// A model file another application keeps (models_discover_external).
export interface ExternalModel {
  source: string;
  name: string;
  path: string;
  sizeBytes: number;
  needsLink: boolean;
  imported: boolean;
}

export interface MachineInfo {
  totalBytes: number | null;
  os: string | null; // shown as "Этот компьютер · {os}"
  distribution: string | null; // picks the machine icon
}

export interface LibraryState {
  families: Family[];
  variants: Variant[]; // visible variants only, catalogue order
  machine: MachineInfo | null;
  offline: boolean;
  remoteFetchedAt: number | null; // ms since epoch of the stored remote catalogue
  refreshing: boolean;
  installed: InstalledModel[];
  runtimeReachable: boolean | null; // null until the first answer
  external: ExternalModel[] | null; // null until discovered
  message: string | null; // the last action's text; cleared after 6 s
}

export interface LinkDownload {
  name: string; // empty: derived from the URL
  sourceUrl: string;
  family: string;
  parameters: string;
  quantization: string;
}

export interface ModelLibrary {
  state(): LibraryState;
  subscribe(listener: () => void): () => void;
  // Catalogue refresh: forced, or when the stored catalogue is older than 3 hours.
  refresh(force?: boolean): Promise<void>;
  refreshInstalled(): Promise<void>;
  // Up to `count` variants for this computer; `preference` 0..1 (small to large).
  recommend(preference: number, count: number): Variant[];
  download(variantId: string): Promise<void>;
  cancel(variantId: string): Promise<void>;
  downloadByLink(request: LinkDownload): Promise<string>; // answers the result text
  importFolder(): Promise<string | null>; // null when the picker was closed
  discoverExternal(): Promise<void>;
  addExternal(models: readonly ExternalModel[]): Promise<string>;
  load(id: string): Promise<void>;
  unload(id: string): Promise<void>;
  remove(id: string): Promise<void>;
}
