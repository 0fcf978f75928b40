// A variant's action: "Скачать", the download's progress with "Отменить",
// or "Установлена". Shared by the recommendations and the family cards.
import { textFor, type Language } from "../../../frame/i18n/translate";
import type { ModelLibrary, Variant } from "../types";

interface Props {
  variant: Variant;
  library: ModelLibrary;
  offline: boolean;
  language: Language;
}

export function VariantAction({ variant, library, offline, language }: Props) {
  const download = variant.download;
  if (variant.installed) {
    return (
      <span className="ml-installed" data-action="installed" data-variant={variant.id}>
        Установлена
      </span>
    );
  }
  if (download && download.phase !== "failed") {
    const percent = download.fraction === null ? null : Math.round(download.fraction * 100);
    return (
      <div className="ml-progress" data-download={variant.id} data-phase={download.phase}>
        <progress max={100} value={percent ?? undefined} />
        <span className="ml-progress__text">{download.text}</span>
        <button type="button" data-action="cancel" data-variant={variant.id} onClick={() => void library.cancel(variant.id).catch(() => {})}>
          {language === "ru" ? "Отменить" : textFor(language, "Отменить скачивание")}
        </button>
      </div>
    );
  }
  return (
    <div className="ml-action">
      {download?.phase === "failed" ? (
        <span className="ml-error" role="alert" data-download-error={variant.id}>
          {download.text}
        </span>
      ) : null}
      <button
        type="button"
        className="ml-download"
        data-action="download"
        data-variant={variant.id}
        disabled={offline}
        onClick={() => void library.download(variant.id).catch(() => {})}
      >
        Скачать
      </button>
    </div>
  );
}
