// The "Модели" page over a model library: this computer and its
// recommendations, the installed models, models found in other
// applications, the external providers, the import, and the catalogue.
import { useEffect, useSyncExternalStore } from "react";
import { currentLanguage, subscribeLanguage } from "../../../frame/i18n/language";
import type { LibraryState, ModelLibrary } from "../types";
import { Catalogue } from "./Catalogue";
import { FoundModels } from "./FoundModels";
import { ImportSection } from "./ImportSection";
import { InstalledModels } from "./InstalledModels";
import { ProviderModels } from "./ProviderModels";
import { Recommendations } from "./Recommendations";

// How often the installed list is asked again while the runtime does not
// answer, so that its models appear once it runs.
const RUNTIME_RETRY_MS = 5_000;

export function ModelsPage({ library, state }: { library: ModelLibrary; state: LibraryState }) {
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage);

  // Opening the page checks the catalogue's age (the library itself checks
  // again on focus and every 10 minutes), reads the installed list, and
  // then looks for other applications' models not among them.
  useEffect(() => {
    void library.refresh().catch(() => undefined);
    void library
      .refreshInstalled()
      .then(() => library.discoverExternal())
      .catch(() => undefined);
  }, [library]);

  const runtimeDown = state.runtimeReachable === false;
  useEffect(() => {
    if (!runtimeDown) return;
    const timer = setInterval(() => void library.refreshInstalled().catch(() => {}), RUNTIME_RETRY_MS);
    return () => clearInterval(timer);
  }, [library, runtimeDown]);

  return (
    <div className="models-library" data-models-library="">
      <Recommendations state={state} library={library} language={language} />
      <InstalledModels state={state} library={library} />
      <FoundModels state={state} library={library} language={language} />
      <ProviderModels />
      <ImportSection library={library} />
      <Catalogue state={state} library={library} language={language} />
      {/* The last action's result, kept in sight at the view's foot until
          the library clears it. */}
      {state.message ? (
        <p className="ml-message" role="status" data-library-message="">
          {state.message}
        </p>
      ) : null}
    </div>
  );
}
