// "Найдены на этом компьютере": model files of other applications that
// the runtime can use in place, each added on its own or all at once.
import { useState } from "react";
import { textFor, type Language } from "../../../frame/i18n/translate";
import type { ExternalModel, LibraryState, ModelLibrary } from "../types";
import { sizeLabel } from "./labels";

export function FoundModels({ state, library, language }: { state: LibraryState; library: ModelLibrary; language: Language }) {
  const [busy, setBusy] = useState(false);
  const found = state.external;
  if (found === null || found.length === 0) return null;
  const addable = found.filter((model) => !model.imported);
  const add = (models: readonly ExternalModel[]) => {
    // The result comes as the library's message.
    setBusy(true);
    void library
      .addExternal(models)
      .catch(() => undefined)
      .finally(() => setBusy(false));
  };
  return (
    <section className="ml-section" data-section="found">
      <div className="ml-section__head">
        <h2>Найдены на этом компьютере</h2>
        {addable.length > 1 ? (
          <button type="button" data-action="add-all-found" disabled={busy} onClick={() => add(addable)}>
            {textFor(language, "Добавить все ({n})", { n: addable.length })}
          </button>
        ) : null}
      </div>
      <p className="ml-lead">Модели из Ollama, LM Studio и других программ. Zendrik использует тот же файл — второй копии на диске не будет.</p>
      <ul className="ml-found">
        {found.map((model) => (
          <li key={model.path} className="ml-found__item" data-found={model.name} title={model.path}>
            <span className="ml-found__name" data-no-translate>
              {model.name}
            </span>
            <span className="ml-found__source" data-no-translate>
              {model.source}
            </span>
            <span className="ml-found__size">{sizeLabel(model.sizeBytes)}</span>
            {model.imported ? (
              <span className="ml-installed" data-found-state="imported">
                Уже в Zendrik
              </span>
            ) : (
              <button type="button" data-action="add-found" disabled={busy} onClick={() => add([model])}>
                Добавить
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
