// The model library of this page: made and started on first use, so it
// lives in the lazy chunk of the screens that show models.
import { useCallback, useSyncExternalStore } from "react";
import { desktopBridge } from "../../frame/bridge/install";
import { trackEvent } from "../../frame/events";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readText, writeText } from "../../frame/storage/local";
import { readSettings } from "../../settings/store";
import { systemClock } from "../clock";
import { readOverrides } from "../overrides";
import { runtimeHttp } from "../runtime/manager";
import { optionsOf } from "../runtime/options";
import { BUILTIN_FAMILIES, BUILTIN_SIZES, REMOTE_NOTES } from "./catalog-data";
import type { LibraryBridge, LibraryDeps } from "./deps";
import { LibraryStore } from "./store";
import type { LibraryState, ModelLibrary } from "./types";
import "./texts";

export type * from "./types";
export type { LibraryBridge, LibraryDeps, LibraryRuntime } from "./deps";
export { LibraryStore } from "./store";
export { CAPABILITIES, PURPOSES } from "./catalog-data";
export { FIT_LABELS } from "./fit";
export { DOWNLOAD_TEXTS, sizeText } from "./download";
export { preselectedVariant } from "./variants";
export { familyBase, recommend as recommendVariants } from "./recommend";

export function pageLibraryDeps(): LibraryDeps {
  return {
    bridge: () => (desktopBridge() as unknown as LibraryBridge | undefined) ?? null,
    runtime: () => runtimeHttp(optionsOf(readSettings()).baseUrl),
    options: () => optionsOf(readSettings()),
    ownContext: (id) => readOverrides()[id]?.context_size ?? null,
    storage: { read: readText, write: writeText },
    keys: { remote: STORAGE_KEYS.modelCatalogRemote, registry: STORAGE_KEYS.modelRegistry },
    clock: systemClock,
    track: trackEvent,
    onFocus: (listener) => {
      window.addEventListener("focus", listener);
      return () => window.removeEventListener("focus", listener);
    },
    data: { families: BUILTIN_FAMILIES, sizes: BUILTIN_SIZES, notes: REMOTE_NOTES },
  };
}

let library: ModelLibrary | null = null;
let ready: Promise<void> = Promise.resolve();

// The page's library. Made on first use, it reads the machine and the
// runtime and refreshes the catalogue; from then on it checks the catalogue
// when the window gains focus and every 10 minutes. A screen that opens
// later calls `refresh()` itself.
export function getModelLibrary(): ModelLibrary {
  if (!library) {
    const store = new LibraryStore(pageLibraryDeps());
    ready = store.start();
    library = store;
  }
  return library;
}

// Resolves once the page's library has read the machine and the runtime's
// list: a recommendation asked for then knows what fits and what is there.
export function modelLibraryReady(): Promise<void> {
  getModelLibrary();
  return ready;
}

// Tests hand in a library of their own; the answer restores the previous.
export function replaceModelLibrary(next: ModelLibrary): () => void {
  const previous = { library, ready };
  library = next;
  ready = Promise.resolve();
  return () => {
    ({ library, ready } = previous);
  };
}

// The library's state for a component; actions go through getModelLibrary().
export function useModelLibrary(): LibraryState {
  const current = getModelLibrary();
  const subscribe = useCallback((listener: () => void) => current.subscribe(listener), [current]);
  const read = useCallback(() => current.state(), [current]);
  return useSyncExternalStore(subscribe, read);
}
