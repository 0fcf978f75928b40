// What the model library reaches outside itself: the desktop bridge, the
// runtime, storage, time and telemetry. The page hands in the real ones;
// tests hand in fakes.
import type { EventProps } from "../../frame/events";
import type { Clock } from "../clock";
import type { RuntimeHttp } from "../runtime-http";
import type { RuntimeOptions } from "../runtime/options";
import type { BuiltinFamily, SizeRow } from "./catalog-data";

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
