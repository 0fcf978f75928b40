// The local-model sections beside "Runtime": my models, loaded models, the
// local API, model defaults and hardware.
import { useEffect, useState } from "react";
import { desktopBridge } from "../../../frame/bridge/install";
import { t } from "../../../frame/i18n/language";
import type { SettingsRecord } from "../../../settings/record";
import { readSettings, updateSettings } from "../../../settings/store";
import { Row, Switch } from "../../../settings/view/controls";
import { errorMessage, runtimeHttp, runtimeManager, type Json } from "../manager";
import { optionsOf, runtimeSettings } from "../options";
import { parsePort, portOf, withPort } from "../port";
import { refreshRuntimeStatus, showRuntimeError, useRuntimeStatus } from "../poller";
import { ModelOverrides } from "./ModelOverrides";

export const CONTEXT_LIST = [0, 4096, 8192, 16384, 32768, 65536, 131072];
export const IDLE_LIST = [5, 10, 30, 60, 0];
const LIST_REFRESH_MS = 4000;
const LOGS_REFRESH_MS = 3000;

function list(answer: unknown, key = "models"): Json[] {
  const items = Array.isArray(answer) ? answer : (answer as Record<string, unknown> | null)?.[key];
  return Array.isArray(items) ? items.filter((m): m is Json => typeof m === "object" && m !== null) : [];
}

// Runs `read` now and every `everyMs` while mounted.
function usePolled<T>(read: () => Promise<T>, everyMs: number, initial: T): T {
  const [value, setValue] = useState<T>(initial);
  useEffect(() => {
    let live = true;
    const tick = () =>
      read()
        .then((v) => live && setValue(v))
        .catch(() => live && setValue(initial));
    void tick();
    const timer = setInterval(() => void tick(), everyMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [everyMs]);
  return value;
}

export function contextLabel(size: number): string {
  return size === 0 ? "Авто" : `${size / 1024}k`;
}

export function LocalModelsSection({ settings }: { settings: SettingsRecord }) {
  useRuntimeStatus();
  const runtime = runtimeSettings(settings);
  const http = runtimeHttp(runtime.baseUrl);
  const [filter, setFilter] = useState("");
  const [tick, setTick] = useState(0);
  const models = usePolled(async () => list(await http.models()), LIST_REFRESH_MS, [] as Json[]);
  void tick;
  const shown = models.filter((m) => String(m.name ?? m.id ?? "").toLowerCase().includes(filter.trim().toLowerCase()));
  const run = async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (error) {
      showRuntimeError(error);
    }
    setTick((n) => n + 1);
  };
  const contextFor = (m: Json) => {
    const recommended = (m.recommended_settings as Json | undefined)?.context_size;
    return runtime.contextLength > 0 ? runtime.contextLength : typeof recommended === "number" ? recommended : 8192;
  };
  return (
    <>
      <h2>Мои модели</h2>
      <Row label="Папка моделей" note={runtime.modelsDir || "~/.kavorent/models"}>
        <button
          type="button"
          onClick={() =>
            void run(async () => {
              const folder = await desktopBridge()?.chooseRuntimeModelsDir();
              if (typeof folder === "string") updateSettings("runtime.modelsDir", folder);
            })
          }
        >
          Изменить
        </button>
      </Row>
      <button type="button" onClick={() => void run(async () => desktopBridge()?.openRuntimeFolder())}>
        Открыть папку runtime
      </button>
      <Row label="Поиск">
        <input type="search" value={filter} onChange={(e) => setFilter(e.target.value)} />
      </Row>
      {models.length === 0 ? (
        <p>В папке пока нет моделей. Скачайте модель на странице «Модели» или импортируйте GGUF-файлы.</p>
      ) : (
        <>
          <p>{t("Показано {n} из {m}", { n: shown.length, m: models.length })}</p>
          <ul className="runtime-models" data-runtime-models="">
            {shown.map((m) => {
              const id = String(m.id ?? "");
              return (
                <li key={id} data-model={id}>
                  <span data-no-translate>{String(m.name ?? id)}</span>
                  <button type="button" onClick={() => void run(() => http.load(id, { contextSize: contextFor(m) }))}>
                    Загрузить
                  </button>
                  <button type="button" onClick={() => void run(() => http.unload(id))}>
                    Выгрузить
                  </button>
                  <button type="button" onClick={() => void run(async () => (window.confirm(t("Удалить?")) ? http.remove(id) : null))}>
                    Удалить
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
    </>
  );
}

export function LoadedModelsSection({ settings }: { settings: SettingsRecord }) {
  const runtime = runtimeSettings(settings);
  const http = runtimeHttp(runtime.baseUrl);
  const ollamaBase = String(((settings.modelProviders as Json).ollama as Json | undefined)?.baseUrl ?? "http://localhost:11434");
  const ollama = runtimeHttp(ollamaBase.replace(/\/v1\/?$/, ""));
  const [tick, setTick] = useState(0);
  const loaded = usePolled(
    async () => {
      const out: Json[] = [];
      const own = (await http.loaded().catch(() => null)) as Json | null;
      if (own && typeof own.model === "string" && own.model !== "") out.push({ ...own, source: "kavorent" });
      for (const m of list(await ollama.ollamaLoaded().catch(() => null))) out.push({ ...m, model: m.name ?? m.model, source: "ollama" });
      return out;
    },
    LIST_REFRESH_MS,
    [] as Json[],
  );
  void tick;
  const unload = async (m: Json) => {
    try {
      if (m.source === "ollama") await ollama.ollamaUnload(String(m.model));
      else await http.unload(String(m.model));
    } catch (error) {
      showRuntimeError(error);
    }
    setTick((n) => n + 1);
  };
  return (
    <>
      <h2>Загруженные модели</h2>
      {loaded.length === 0 ? (
        <p>Сейчас ни одна модель не загружена в память.</p>
      ) : (
        <ul data-loaded-models="">
          {loaded.map((m) => (
            <li key={`${String(m.source)}:${String(m.model)}`} data-loaded-model={String(m.model)}>
              <span data-no-translate>{String(m.model)}</span>
              {typeof m.contextSize === "number" ? <small>{t("Контекст {n}", { n: m.contextSize })}</small> : null}
              {typeof m.loadedAt === "string" ? <small>{new Date(m.loadedAt).toLocaleString()}</small> : null}
              {typeof m.size_vram === "number" ? <small>{t("Видеопамять {n} МБ", { n: Math.round(m.size_vram / 1048576) })}</small> : null}
              {typeof m.expires_at === "string" ? <small>{new Date(m.expires_at).toLocaleString()}</small> : null}
              <button type="button" onClick={() => void unload(m)}>
                Выгрузить
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function Logs({ running, baseUrl }: { running: boolean; baseUrl: string }) {
  const lines = usePolled(
    async () => {
      if (!running) return null;
      const answer = (await runtimeHttp(baseUrl).logs(150)) as unknown;
      const lines = Array.isArray(answer) ? answer : (answer as Json | null)?.lines;
      return Array.isArray(lines) ? lines.map(String) : [];
    },
    LOGS_REFRESH_MS,
    null as string[] | null,
  );
  if (!running) return <p>Сервер остановлен — логов нет.</p>;
  if (!lines || lines.length === 0) return <p>Логов пока нет.</p>;
  return <pre data-runtime-logs="">{lines.join("\n")}</pre>;
}

export function LocalApiSection({ settings }: { settings: SettingsRecord }) {
  const status = useRuntimeStatus();
  const runtime = runtimeSettings(settings);
  const running = status?.state === "running";
  const [editing, setEditing] = useState<string | null>(null);
  const [portNote, setPortNote] = useState<string | null>(null);
  const toggle = async (on: boolean) => {
    try {
      if (on) await runtimeManager().start(optionsOf(readSettings()));
      else await runtimeManager().stop(optionsOf(readSettings()));
    } catch (error) {
      showRuntimeError(error);
    }
    await refreshRuntimeStatus();
  };
  const savePort = () => {
    const port = parsePort(editing ?? "");
    if (port === null) return;
    updateSettings("runtime.baseUrl", withPort(runtime.baseUrl, port));
    setEditing(null);
    setPortNote("Новый порт применится после перезапуска runtime.");
  };
  return (
    <>
      <h2>API локальной модели</h2>
      <Row label="Локальный API-сервер">
        <Switch checked={running} onChange={(on) => void toggle(on)} />
      </Row>
      <Row label="Базовый URL" after={portNote ? <small>{t(portNote)}</small> : null}>
        <span>
          <code data-no-translate data-api-url="">{running ? `${runtime.baseUrl.replace(/\/+$/, "")}/v1` : "—"}</code>
          {editing === null ? (
            <button type="button" data-port-edit="" onClick={() => setEditing(String(portOf(runtime.baseUrl)))}>
              Изменить порт
            </button>
          ) : (
            <>
              <input
                type="text"
                inputMode="numeric"
                aria-label="Порт локального API"
                data-port-input=""
                value={editing}
                onChange={(e) => setEditing(e.target.value.replace(/\D/g, ""))}
              />
              <button type="button" data-port-save="" disabled={parsePort(editing) === null} onClick={savePort}>
                Сохранить
              </button>
            </>
          )}
        </span>
      </Row>
      <Row label="Запускать runtime автоматически">
        <Switch checked={runtime.autoStart} onChange={(on) => updateSettings("runtime.autoStart", on)} />
      </Row>
      <Row label="CORS">
        <Switch checked={runtime.exposeToNetwork} onChange={(on) => updateSettings("runtime.exposeToNetwork", on)} />
      </Row>
      <Row label="Логи">
        <button type="button" onClick={() => void desktopBridge()?.openLogs()}>
          Открыть папку логов
        </button>
      </Row>
      <Logs running={running} baseUrl={runtime.baseUrl} />
    </>
  );
}

export function ModelDefaultsSection({ settings }: { settings: SettingsRecord }) {
  useRuntimeStatus();
  const runtime = runtimeSettings(settings);
  const index = Math.max(0, CONTEXT_LIST.indexOf(runtime.contextLength));
  return (
    <>
      <h2>Настройка модели</h2>
      <Row label="Окно контекста" note={t(contextLabel(CONTEXT_LIST[index]))}>
        <input
          type="range"
          min={0}
          max={CONTEXT_LIST.length - 1}
          step={1}
          value={index}
          onChange={(e) => updateSettings("runtime.contextLength", CONTEXT_LIST[Number(e.target.value)])}
        />
      </Row>
      <Row label="Выгружать модель после простоя">
        <span role="group">
          {IDLE_LIST.map((minutes) => (
            <button
              key={minutes}
              type="button"
              aria-pressed={runtime.idleUnloadMinutes === minutes}
              onClick={() => updateSettings("runtime.idleUnloadMinutes", minutes)}
            >
              {minutes === 0 ? t("Не выгружать") : t("{n} мин", { n: minutes })}
            </button>
          ))}
        </span>
      </Row>
      <ModelOverrides />
    </>
  );
}

const COMPUTE: [string, string, string?][] = [
  ["auto", "Автоматически (рекомендуется)", "Видеокарта через Vulkan, если в системе есть его драйвер (NVIDIA, AMD, Intel), иначе процессор."],
  ["gpu", "Видеокарта (Vulkan)"],
  ["cpu", "Только процессор"],
];
const GUARD: [string, string][] = [
  ["fit", "Подбирать под память (рекомендуется)"],
  ["exact", "Строго по настройкам"],
  ["off", "Выключена (не рекомендуется)"],
];

function gib(bytes: unknown): string {
  return typeof bytes === "number" ? `${(bytes / 1073741824).toFixed(1)} ГБ` : "—";
}

export function HardwareSection({ settings }: { settings: SettingsRecord }) {
  const status = useRuntimeStatus();
  const runtime = runtimeSettings(settings);
  const memory = usePolled(async () => ((await desktopBridge()?.machineMemory()) ?? null) as Json | null, 3000, null as Json | null);
  const system = (status?.system ?? {}) as Json;
  const gpu = (system.gpu ?? null) as Json | null;
  const running = status?.state === "running";
  return (
    <>
      <h2>Оборудование</h2>
      <Row label="Процессор">
        <span data-no-translate>
          {typeof memory?.cpuName === "string" ? memory.cpuName : "—"}
          {typeof system.cpu_count === "number" ? ` · ${system.cpu_count}` : ""}
        </span>
      </Row>
      <Row label={memory?.unified === true ? "Общая память" : "Память"}>
        <span data-no-translate>
          {gib(memory?.totalBytes)} · {gib(memory?.availableBytes)}
        </span>
      </Row>
      <Row label="Видеокарта">
        <span>{gpu ? `${String(gpu.backend ?? "").toUpperCase()} · ${String(gpu.name ?? "")}` : t("Не найдена — модели считает процессор")}</span>
      </Row>
      <Row label="Загруженная модель">
        <span data-no-translate>{typeof system.current_model === "string" && system.current_model ? system.current_model : "—"}</span>
      </Row>
      <fieldset>
        <legend>Вычисления моделей</legend>
        {COMPUTE.map(([value, label, note]) => (
          <label key={value}>
            <input type="radio" name="runtime-compute" checked={runtime.compute === value} onChange={() => updateSettings("runtime.compute", value)} /> {label}
            {note ? <small>{note}</small> : null}
          </label>
        ))}
      </fieldset>
      <fieldset>
        <legend>Защита от перегрузки памяти</legend>
        {GUARD.map(([value, label]) => (
          <label key={value}>
            <input type="radio" name="runtime-guard" checked={runtime.memoryGuard === value} onChange={() => updateSettings("runtime.memoryGuard", value)} /> {label}
          </label>
        ))}
      </fieldset>
      {running ? (
        <button
          type="button"
          onClick={() =>
            void runtimeManager()
              .restart(optionsOf(readSettings()))
              .catch((error) => showRuntimeError(errorMessage(error)))
              .finally(() => void refreshRuntimeStatus())
          }
        >
          Перезапустить runtime
        </button>
      ) : null}
    </>
  );
}
