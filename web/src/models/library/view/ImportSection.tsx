// "Импорт": GGUF files from a folder the user picks, and a model of the
// user's own downloaded by a direct link.
import { useState, type FormEvent } from "react";
import type { LinkDownload, ModelLibrary } from "../types";

const EMPTY_LINK: LinkDownload = { name: "", sourceUrl: "", family: "", parameters: "", quantization: "" };

const LINK_FIELDS: readonly { key: keyof LinkDownload; label: string; placeholder?: string }[] = [
  { key: "sourceUrl", label: "URL GGUF-файла", placeholder: "https://…/model.gguf" },
  { key: "name", label: "Название", placeholder: "Из имени файла в ссылке" },
  { key: "family", label: "Семейство" },
  { key: "parameters", label: "Параметры", placeholder: "8B" },
  { key: "quantization", label: "Квантизация", placeholder: "Q4_K_M" },
];

function LinkForm({ library }: { library: ModelLibrary }) {
  const [link, setLink] = useState<LinkDownload>(EMPTY_LINK);
  const [busy, setBusy] = useState(false);
  const [missingUrl, setMissingUrl] = useState(false);
  // The library answers with its message; a form without an address is
  // told so beside its field and nothing is sent.
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const missing = link.sourceUrl.trim() === "";
    setMissingUrl(missing);
    if (missing) return;
    setBusy(true);
    void library
      .downloadByLink({ ...link, sourceUrl: link.sourceUrl.trim(), name: link.name.trim() })
      .then(() => setLink(EMPTY_LINK), () => undefined)
      .finally(() => setBusy(false));
  };
  return (
    <form className="ml-link" data-form="link" onSubmit={submit} noValidate>
      {LINK_FIELDS.map((field) => (
        <label key={field.key} className="ml-link__field">
          <span>{field.label}</span>
          <input
            type={field.key === "sourceUrl" ? "url" : "text"}
            name={field.key}
            value={link[field.key]}
            placeholder={field.placeholder}
            onChange={(event) => setLink({ ...link, [field.key]: event.target.value })}
          />
          {field.key === "sourceUrl" ? <small>Прямая ссылка на GGUF-файл модели.</small> : null}
        </label>
      ))}
      <div className="ml-link__actions">
        <button type="submit" data-action="download-link" disabled={busy}>
          Скачать по ссылке
        </button>
      </div>
      {missingUrl ? (
        <p className="ml-error" role="alert" data-result="link">
          Укажите URL GGUF-модели.
        </p>
      ) : null}
    </form>
  );
}

export function ImportSection({ library }: { library: ModelLibrary }) {
  const [busy, setBusy] = useState(false);
  const [linkOpen, setLinkOpen] = useState(false);
  const importFolder = () => {
    // The result comes as the library's message.
    setBusy(true);
    void library
      .importFolder()
      .catch(() => undefined)
      .finally(() => setBusy(false));
  };
  return (
    <section className="ml-section" data-section="import">
      <div className="ml-section__head">
        <h2>Импорт</h2>
        <button type="button" data-action="import-folder" disabled={busy} onClick={importFolder}>
          Импортировать GGUF из папки
        </button>
        <button type="button" data-action="own-model" aria-expanded={linkOpen} onClick={() => setLinkOpen(!linkOpen)}>
          Добавить свою модель
        </button>
      </div>
      {linkOpen ? <LinkForm library={library} /> : null}
    </section>
  );
}
