// "Внешние провайдеры": the models the other providers list in the page's
// merged model list (the runtime's own are "Установленные модели").
import { useState } from "react";
import { modelServices } from "../../service";
import { providerInfo } from "../../providers";
import { VISIBILITY_EVENT } from "../../visibility";
import { useModelList } from "../../view/use-model-list";

const RELOAD_ON = [VISIBILITY_EVENT];

export function ProviderModels() {
  const store = modelServices().store;
  const { models, loaded } = useModelList(store, RELOAD_ON);
  const [checking, setChecking] = useState(false);
  const external = models.filter((model) => model.provider !== "kavorent");
  const providers = [...new Set(external.map((model) => model.provider))];
  const check = () => {
    setChecking(true);
    void store.refresh().finally(() => setChecking(false));
  };
  return (
    <section className="ml-section" data-section="providers">
      <div className="ml-section__head">
        <h2>Внешние провайдеры</h2>
        <button type="button" data-action="check-providers" disabled={checking} onClick={check}>
          Проверить, какие провайдеры отвечают
        </button>
      </div>
      {loaded && external.length === 0 ? <p className="ml-empty">Ни один внешний провайдер сейчас не отдаёт моделей.</p> : null}
      {providers.map((provider) => (
        <div key={provider} className="ml-provider" data-provider={provider}>
          <h3 data-no-translate>{providerInfo(provider).label}</h3>
          <ul className="ml-provider__models">
            {external
              .filter((model) => model.provider === provider)
              .map((model) => (
                <li key={model.id} data-no-translate>
                  {model.name || model.id}
                </li>
              ))}
          </ul>
        </div>
      ))}
    </section>
  );
}
