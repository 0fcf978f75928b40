// "Runtime": the state card with its actions and install progress, the
// engine and build, diagnostics, updates and the advanced settings.
import { useEffect, useState } from "react";
import { desktopBridge } from "../../../frame/bridge/install";
import { t } from "../../../frame/i18n/language";
import { DEFAULT_RUNTIME_URL, type SettingsRecord } from "../../../settings/record";
import { readSettings, updateSettings } from "../../../settings/store";
import { Row, Switch } from "../../../settings/view/controls";
import { installProgress, installRuntime, progressPercent, subscribeInstallProgress, type InstallProgress } from "../install";
import { runtimeCardState, runtimeCardTitle } from "../card-state";
import { runtimeManager, type Json } from "../manager";
import { optionsOf, runtimeSettings } from "../options";
import { refreshRuntimeStatus, showRuntimeError, useRuntimeStatus } from "../poller";
import { Diagnostics } from "./Diagnostics";
import { errorSentence } from "../../../frame/errors/shown";

export const FALLBACK_NOTE = "Vulkan не запустился. Runtime использует CPU; режим «Авто» сохранён.";
const RESET_KEYS: [string, unknown][] = [
  ["runtime.autoDownloadUpdates", false],
  ["runtime.exposeToNetwork", false],
  ["runtime.modelsDir", ""],
  ["runtime.contextLength", 0],
  ["runtime.logLevel", "info"],
  ["runtime.memoryGuard", "fit"],
  ["capabilities.networkAccess", false],
  ["privacy.localStorageOnly", false],
  ["design.syncEnabled", true],
  ["design.uploadOnReconnect", true],
  ["sync.notes", true],
  ["sync.draw", true],
];

export function resetRuntimeSettings(): void {
  for (const [path, value] of RESET_KEYS) updateSettings(path, value as never);
}

function object(value: unknown): Json {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {};
}

export function useInstallProgress(): InstallProgress {
  const [value, setValue] = useState(installProgress);
  useEffect(() => subscribeInstallProgress(setValue), []);
  return value;
}

async function act(action: () => Promise<unknown>): Promise<void> {
  try {
    await action();
  } catch (error) {
    showRuntimeError(error);
    return;
  }
  await refreshRuntimeStatus();
}

function RuntimeCard({ status }: { status: Json | null }) {
  const progress = useInstallProgress();
  const system = object(status?.system);
  const cardState = runtimeCardState(status);
  const running = cardState === "running";
  const percent = progressPercent(progress);
  const options = () => optionsOf(readSettings());
  return (
    <div className="runtime-card" data-runtime-card="" data-state={String(status?.state ?? "stopped")}>
      <h3>{t(runtimeCardTitle(cardState))}</h3>
      {typeof system.version === "string" ? (
        <p data-runtime-version="">
          {system.version}
          {typeof system.engine_state === "string" ? ` · ${system.engine_state}` : ""}
        </p>
      ) : null}
      {/* A failed install says it once: its own line below stands for the
          stored status error it leaves behind. */}
      {typeof status?.error === "string" && status.error !== "" && !(progress.phase === "error" && progress.error) ? (
        <p className="form-error" role="alert" data-runtime-error="">
          {errorSentence(status.error)}
        </p>
      ) : null}
      {status?.computeFallback ? <p data-runtime-fallback="">{t(FALLBACK_NOTE)}</p> : null}
      {progress.phase === "installing" ? (
        <p role="status" data-install-progress="">
          {percent === null ? t("Загружаем runtime") : t("Загружаем runtime · {percent}%", { percent })}
        </p>
      ) : progress.phase === "error" && progress.error ? (
        <p className="form-error" role="alert" data-install-error="">
          {progress.error}
        </p>
      ) : null}
      <div className="runtime-card__actions">
        {status && status.binaryFound !== true ? (
          <button type="button" data-runtime-action="install" disabled={progress.phase === "installing"} onClick={() => void act(() => installRuntime(options(), { force: true }))}>
            Установить
          </button>
        ) : null}
        {running ? (
          <button type="button" data-runtime-action="stop" onClick={() => void act(() => runtimeManager().stop(options()))}>
            Остановить
          </button>
        ) : (
          <button type="button" data-runtime-action="start" onClick={() => void act(() => runtimeManager().start(options()))}>
            Запустить
          </button>
        )}
        <button type="button" data-runtime-action="restart" onClick={() => void act(() => runtimeManager().restart(options()))}>
          Перезапуск
        </button>
        <button type="button" data-runtime-action="folder" onClick={() => void act(async () => desktopBridge()?.openRuntimeFolder())}>
          Папка
        </button>
      </div>
      <dl className="runtime-card__facts">
        <dt>Движок</dt>
        <dd data-no-translate>llama.cpp{typeof system.llamaCppCommit === "string" ? ` ${system.llamaCppCommit.slice(0, 10)}` : ""}</dd>
        <dt>Ускорение</dt>
        <dd data-no-translate>
          {object(system.gpu).backend ? `${String(object(system.gpu).backend).toUpperCase()} · ${String(object(system.gpu).name ?? "")}` : "CPU"}
        </dd>
        <dt>Сборка</dt>
        <dd data-no-translate>
          {typeof system.version === "string" ? system.version : "—"}
          {typeof system.buildCommit === "string" ? ` · ${system.buildCommit.slice(0, 7)}` : ""}
        </dd>
      </dl>
    </div>
  );
}

function Updates({ settings }: { settings: SettingsRecord }) {
  const runtime = runtimeSettings(settings);
  const [check, setCheck] = useState<Json | null>(null);
  const [error, setError] = useState<string | null>(null);
  const look = async () => {
    setError(null);
    try {
      setCheck(await runtimeManager().checkUpdate(optionsOf(readSettings())));
    } catch (failure) {
      setError(errorSentence(failure));
    }
  };
  return (
    <>
      <h3>Обновления</h3>
      <Row label="Канал обновлений">
        <select value={runtime.updateChannel} onChange={(e) => updateSettings("runtime.updateChannel", e.target.value)}>
          {["stable", "beta", "canary"].map((channel) => (
            <option key={channel} value={channel} data-no-translate>
              {channel}
            </option>
          ))}
        </select>
      </Row>
      <button type="button" data-runtime-action="check" onClick={() => void look()}>
        Проверить обновления
      </button>
      {error ? <p className="form-error" role="alert">{error}</p> : null}
      {check ? (
        check.updateAvailable === true ? (
          <Row label={t("Доступна версия {v}", { v: String(check.runtimeVersion ?? "") })} note="Встанет вместо установленного; загруженная модель выгрузится.">
            <button
              type="button"
              data-runtime-action="update"
              onClick={() => void act(() => installRuntime(optionsOf(readSettings()), { force: true }))}
            >
              Установить
            </button>
          </Row>
        ) : (
          <p data-runtime-current="">{t("Установлена последняя версия · {v}", { v: String(check.installedVersion ?? check.runtimeVersion ?? "") })}</p>
        )
      ) : null}
      <Row label="Обновлять автоматически">
        <Switch checked={runtime.autoDownloadUpdates} onChange={(on) => updateSettings("runtime.autoDownloadUpdates", on)} />
      </Row>
    </>
  );
}

function LocalBuild({ settings }: { settings: SettingsRecord }) {
  const runtime = runtimeSettings(settings);
  const [result, setResult] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const sync = async () => {
    setResult(null);
    setError(null);
    try {
      const answer = await runtimeManager().syncLocalBuild(optionsOf(readSettings()));
      if (answer.updated === true) setResult("Установлена сборка из папки.");
      else if (answer.reason === "current") setResult("Установлена та же сборка, что лежит в папке.");
      else setResult(String(answer.reason ?? ""));
    } catch (failure) {
      setError(errorSentence(failure));
    }
    await refreshRuntimeStatus();
  };
  return (
    <Row
      label="Локальная сборка runtime"
      after={
        <>
          {result ? <p role="status" data-local-build-result="">{t(result)}</p> : null}
          {error ? <p className="form-error" role="alert">{error}</p> : null}
        </>
      }
    >
      <span className="runtime-local-build">
        <input type="text" value={runtime.localBuildDir} data-setting="runtime.localBuildDir" onChange={(e) => updateSettings("runtime.localBuildDir", e.target.value)} />
        <button type="button" data-runtime-action="sync" disabled={runtime.localBuildDir.trim() === ""} onClick={() => void sync()}>
          Обновить сейчас
        </button>
      </span>
    </Row>
  );
}

function Advanced({ settings }: { settings: SettingsRecord }) {
  const runtime = runtimeSettings(settings);
  return (
    <>
      <h3>Дополнительно</h3>
      <Row label="Уровень логов">
        <select value={runtime.logLevel} onChange={(e) => updateSettings("runtime.logLevel", e.target.value)}>
          {["debug", "info", "warn", "error"].map((level) => (
            <option key={level} value={level} data-no-translate>
              {level}
            </option>
          ))}
        </select>
      </Row>
      <Row label="Runtime URL">
        <span>
          <input type="text" value={runtime.baseUrl} data-setting="runtime.baseUrl" onChange={(e) => updateSettings("runtime.baseUrl", e.target.value)} />
          <button type="button" onClick={() => updateSettings("runtime.baseUrl", DEFAULT_RUNTIME_URL)}>
            Сбросить
          </button>
        </span>
      </Row>
      <Row label="Эндпоинты">
        <code data-no-translate>/v1/chat/completions · /api/models</code>
      </Row>
      <LocalBuild settings={settings} />
      <Row label="Runtime manifest">
        <input
          type="text"
          value={runtime.manifestBaseUrl}
          data-setting="runtime.manifestBaseUrl"
          onChange={(e) => updateSettings("runtime.manifestBaseUrl", e.target.value)}
        />
      </Row>
      <button type="button" data-runtime-action="reset" onClick={() => resetRuntimeSettings()}>
        Сбросить настройки runtime
      </button>
    </>
  );
}

export function RuntimeSection({ settings }: { settings: SettingsRecord }) {
  const status = useRuntimeStatus();
  return (
    <>
      <h2>Runtime</h2>
      <RuntimeCard status={status} />
      <Diagnostics />
      <Updates settings={settings} />
      <Advanced settings={settings} />
    </>
  );
}
