// "Установленные модели": the runtime's models with load, unload and
// delete (a delete asks for a second click), or why the list is empty.
import { useState } from "react";
import type { InstalledModel, LibraryState, ModelLibrary } from "../types";
import { errorMessage } from "../../runtime/manager";

function statusLabel(model: InstalledModel): string {
  if (model.status === "downloading") return "Скачивается";
  if (model.status === "error") return "Ошибка скачивания";
  if (model.status === "loaded") return "Загружена";
  return "Готова";
}

export function InstalledModels({ state, library }: { state: LibraryState; library: ModelLibrary }) {
  const [confirming, setConfirming] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const run = (action: () => Promise<void>) => {
    setFailure(null);
    setConfirming(null);
    void action().catch((error: unknown) => setFailure(errorMessage(error)));
  };
  const models = state.installed;
  return (
    <section className="ml-section" data-section="installed">
      <h2>Установленные модели</h2>
      {state.runtimeReachable === false ? (
        <p className="ml-empty" data-empty="runtime-down">
          Runtime Zendrik не запущен. Каталог ниже доступен, а установленные модели появятся, когда runtime заработает — его можно
          запустить в Настройках → Runtime.
        </p>
      ) : models.length === 0 && state.runtimeReachable === true ? (
        <p className="ml-empty" data-empty="installed">
          Локальных моделей пока нет. Скачайте модель из каталога ниже или импортируйте GGUF-файлы из папки.
        </p>
      ) : (
        <ul className="ml-installed-list">
          {models.map((model) => {
            const ready = model.status !== "downloading" && model.status !== "error";
            return (
              <li key={model.id} className="ml-installed-list__item" data-model={model.id} data-status={model.status}>
                <span className="ml-installed-list__name" data-no-translate title={model.filePath ?? undefined}>
                  {model.name || model.id}
                </span>
                <span className="ml-installed-list__status">{statusLabel(model)}</span>
                {model.status === "downloading" && model.progress !== null ? <span>{Math.round(model.progress)}%</span> : null}
                <span className="ml-installed-list__actions">
                  {ready ? (
                    <>
                      <button type="button" data-action="load" onClick={() => run(() => library.load(model.id))}>
                        Загрузить
                      </button>
                      <button type="button" data-action="unload" onClick={() => run(() => library.unload(model.id))}>
                        Выгрузить
                      </button>
                    </>
                  ) : null}
                  <button
                    type="button"
                    className={confirming === model.id ? "button--danger" : undefined}
                    data-action="delete"
                    onClick={() => (confirming === model.id ? run(() => library.remove(model.id)) : setConfirming(model.id))}
                  >
                    {confirming === model.id ? "Нажмите ещё раз, чтобы удалить" : "Удалить"}
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {failure ? (
        <p className="ml-error" role="alert">
          {failure}
        </p>
      ) : null}
    </section>
  );
}
