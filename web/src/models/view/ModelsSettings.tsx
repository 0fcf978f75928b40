// "Настройки → Модели": a card per provider with its switch, base URL,
// scope, key, connection check, the provider's models as the merged list
// has them and, for cloud catalogues, the checklist of visible models; and
// the removal of keys stored before keys were kept per account. The view
// follows the same list store as the model menu, so a provider just
// switched on shows its models at the store's next refresh. Every control
// is a native one, so the section works by keyboard.
import "./texts";
import "./settings.css";
import { useEffect, useId, useState } from "react";
import { currentAccountKey } from "../../frame/account";
import type { SettingsRecord } from "../../settings/record";
import { updateSettings } from "../../settings/store";
import type { ModelEntry } from "../entry";
import { GIGA_SCOPES, PROVIDERS, cloudBlocked, providerRecord, providerUsable, type ProviderId, type ProviderInfo } from "../providers";
import { modelServices } from "../service";
import { FILTERED_PROVIDERS, VISIBILITY_EVENT, findEntry, readVisibility, writeVisibility } from "../visibility";
import { useModelList } from "./use-model-list";
import { errorSentence, plainMarkup } from "../../frame/errors/shown";

const RELOAD_ON = [VISIBILITY_EVENT];

const DESCRIPTIONS: Record<ProviderId, string> = {
  kavorent: "Модель запускается на этом компьютере через встроенный runtime.",
  lmstudio: "LM Studio на этом компьютере; адрес его локального сервера.",
  ollama: "Ollama на этом компьютере; адрес его сервера.",
  gigachat:
    "Ключ авторизации берётся в студии GigaChat; токен доступа приложение получает само и доверяет национальному корневому сертификату только в запросах к GigaChat.",
  api: "Любой OpenAI-совместимый сервис: его base URL и API key из личного кабинета сервиса.",
  reziv: "API key из личного кабинета Reziv AI.",
  timeweb: "Для AI-шлюза Timeweb нужен ключ шлюза; для AI-агента — URL агента и его токен.",
  codex: "Codex работает через вход в Codex CLI (`codex login`).",
};

function CheckText({ text }: { text: string }) {
  // The count stands apart so the translation table keeps one entry.
  const counted = /^(Подключено, моделей:) (\d+)$/.exec(text);
  if (counted) {
    return (
      <>
        <span>{counted[1]}</span> <span>{counted[2]}</span>
      </>
    );
  }
  return <span>{plainMarkup(text)}</span>;
}

// `revision` rises with every check, which reads the key afresh.
function KeyField({ provider, revision }: { provider: ProviderId; revision: number }) {
  const id = useId();
  const [saved, setSaved] = useState<boolean | null>(null);
  const [draft, setDraft] = useState("");
  const [error, setError] = useState("");
  const { keys } = modelServices();
  useEffect(() => {
    let live = true;
    keys.read(provider).then((value) => live && setSaved(value !== null), () => live && setSaved(false));
    return () => {
      live = false;
    };
  }, [provider, keys, revision]);
  const act = (work: Promise<void>, next: boolean) =>
    work.then(
      () => {
        setSaved(next);
        setDraft("");
        setError("");
      },
      (e: unknown) => setError(errorSentence(e)),
    );
  return (
    <div className="model-card__key">
      <label htmlFor={id}>{provider === "gigachat" ? "Ключ авторизации" : "Ключ"}</label>
      <div className="model-card__field">
        <input id={id} type="password" autoComplete="off" value={draft} onChange={(e) => setDraft(e.target.value)} />
        <div className="model-card__key-actions">
          <button type="button" disabled={draft.trim() === ""} onClick={() => act(keys.save(provider, draft), true)}>
            Сохранить ключ
          </button>
          <button type="button" disabled={!saved} onClick={() => act(keys.remove(provider), false)}>
            Удалить ключ
          </button>
        </div>
        <small data-key-state>{saved ? "Ключ сохранён в защищённом хранилище." : "Ключ не сохранен"}</small>
        {error ? <small role="alert">{error}</small> : null}
      </div>
    </div>
  );
}

function VisibleModels({ provider, models }: { provider: ProviderId; models: ModelEntry[] }) {
  const account = currentAccountKey();
  const [record, setRecord] = useState(() => (account ? readVisibility(localStorage, account) : {}));
  if (!account || models.length === 0) return null;
  const base = models[0].catalogBaseUrl ?? "";
  const scope = models[0].catalogScope;
  const entry = findEntry(record, provider, base, scope);
  const shown = new Set(entry ? entry.enabled : models.map((m) => m.id));
  const toggle = (id: string, on: boolean) => {
    const next = models.map((m) => m.id).filter((m) => (m === id ? on : shown.has(m)));
    setRecord(writeVisibility(localStorage, account, provider, base, scope, next));
  };
  return (
    <fieldset className="model-card__visible">
      <legend>Видимые модели</legend>
      {models.map((m) => (
        <label key={m.id}>
          <input type="checkbox" checked={shown.has(m.id)} onChange={(e) => toggle(m.id, e.target.checked)} />
          <span data-no-translate>{m.name}</span>
        </label>
      ))}
    </fieldset>
  );
}

// The provider's models in the merged list (visible ones only, as the
// model menu offers them); nothing while it has none.
function ListedModels({ models }: { models: ModelEntry[] }) {
  const id = useId();
  if (models.length === 0) return null;
  return (
    <div className="model-card__listed">
      <small id={id}>Доступные модели</small>
      <ul aria-labelledby={id}>
        {models.map((m) => (
          <li key={m.id} data-model-id={m.id} data-no-translate>
            {m.name}
          </li>
        ))}
      </ul>
    </div>
  );
}

function ProviderCard({ info, settings, listed }: { info: ProviderInfo; settings: SettingsRecord; listed: ModelEntry[] }) {
  const record = providerRecord(settings, info.id);
  const [base, setBase] = useState(record.baseUrl);
  const [check, setCheck] = useState<{ text: string; ok: boolean; models: ModelEntry[] } | null>(null);
  const [revision, setRevision] = useState(0);
  const ids = { base: useId(), scope: useId(), enabled: useId() };
  useEffect(() => setBase(record.baseUrl), [record.baseUrl]);
  const save = (field: string, value: string | boolean) =>
    info.id === "kavorent" ? updateSettings("runtime.baseUrl", String(value)) : updateSettings(`modelProviders.${info.id}.${field}`, value);
  const runCheck = () => {
    setCheck({ text: "Проверка подключения...", ok: false, models: [] });
    void modelServices()
      .lists.check(info.id)
      .then((result) => {
        setCheck(result);
        setRevision((n) => n + 1);
      });
  };
  return (
    <section className="model-card" aria-labelledby={`${ids.enabled}-title`} data-provider={info.id}>
      <h3 id={`${ids.enabled}-title`}>{info.label}</h3>
      <small>{plainMarkup(DESCRIPTIONS[info.id])}</small>
      {info.id !== "kavorent" ? (
        <div className="model-card__row">
          <label htmlFor={ids.enabled}>Включён</label>
          <input id={ids.enabled} type="checkbox" role="switch" checked={record.enabled} onChange={(e) => save("enabled", e.target.checked)} />
        </div>
      ) : null}
      {info.id !== "codex" ? (
        <div className="model-card__row">
          <label htmlFor={ids.base}>Base URL</label>
          <input
            id={ids.base}
            type="url"
            value={base}
            title={base}
            onChange={(e) => setBase(e.target.value)}
            onBlur={() => base !== record.baseUrl && save("baseUrl", base.trim())}
            onKeyDown={(e) => e.key === "Enter" && save("baseUrl", base.trim())}
          />
        </div>
      ) : null}
      {info.id === "gigachat" ? (
        <div className="model-card__row">
          <label htmlFor={ids.scope}>Область доступа</label>
          <select id={ids.scope} value={record.scope} onChange={(e) => save("scope", e.target.value)}>
            {GIGA_SCOPES.map((scope) => (
              <option key={scope} value={scope} data-no-translate>
                {scope}
              </option>
            ))}
          </select>
        </div>
      ) : null}
      {info.hasKey ? <KeyField provider={info.id} revision={revision} /> : null}
      <div className="model-card__row model-card__row--check">
        <button type="button" title="Проверить endpoint и получить список доступных моделей." onClick={runCheck}>
          Проверить
        </button>
        <output aria-live="polite" data-check-state={check ? (check.ok ? "ok" : "error") : "idle"}>
          {check ? <CheckText text={check.text} /> : null}
        </output>
      </div>
      <ListedModels models={listed} />
      {check?.ok && FILTERED_PROVIDERS.includes(info.id) ? <VisibleModels provider={info.id} models={check.models} /> : null}
    </section>
  );
}

function LegacyKeys() {
  const [names, setNames] = useState<string[]>([]);
  const [done, setDone] = useState(false);
  const { keys } = modelServices();
  useEffect(() => {
    let live = true;
    keys.listLegacy().then((found) => live && setNames(found), () => undefined);
    return () => {
      live = false;
    };
  }, [keys]);
  if (names.length === 0) return done ? <p role="status">Старые ключи удалены.</p> : null;
  return (
    <section className="model-legacy">
      <h3>Старые ключи</h3>
      <p>Ключи, сохранённые до разделения по аккаунтам:</p>
      <ul>
        {names.map((name) => (
          <li key={name} data-no-translate>
            {name}
          </li>
        ))}
      </ul>
      <button
        type="button"
        onClick={() =>
          void keys.removeLegacy().then(() => {
            setNames([]);
            setDone(true);
          })
        }
      >
        Удалить старые ключи
      </button>
    </section>
  );
}

export default function ModelsSettings({ settings }: { settings: SettingsRecord }) {
  const blocked = cloudBlocked(settings);
  const { models } = useModelList(modelServices().store, RELOAD_ON);
  // A provider switched off since the last refresh loses its models at once.
  const listedOf = (id: ProviderId) => (providerUsable(settings, id) ? models.filter((m) => m.provider === id) : []);
  return (
    <>
      <h2>Провайдеры моделей</h2>
      {(["ЛОКАЛЬНЫЕ", "ОБЛАЧНЫЕ"] as const).map((group) => (
        <div key={group} className="model-group">
          <h3>{group}</h3>
          {group === "ОБЛАЧНЫЕ" && blocked ? (
            <p className="settings-lead">Облачные модели выключены. Включите их в настройках или выберите локальную модель.</p>
          ) : null}
          {PROVIDERS.filter((p) => p.group === group).map((info) => (
            <ProviderCard key={info.id} info={info} settings={settings} listed={listedOf(info.id)} />
          ))}
        </div>
      ))}
      <LegacyKeys />
    </>
  );
}
