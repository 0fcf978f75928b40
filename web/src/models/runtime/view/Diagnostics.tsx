// "Диагностика runtime": the runtime check, a model check with its options,
// the failures and warnings of the report, and the report saved as a ZIP.
import { useState } from "react";
import { desktopBridge } from "../../../frame/bridge/install";
import { t } from "../../../frame/i18n/language";
import { readSettings } from "../../../settings/store";
import { optionsOf } from "../options";
import {
  CONTEXT_CHOICES,
  DEFAULT_CHECK_CONTEXT,
  checkLabel,
  diagnoseArguments,
  modelLabel,
  parseDiagnosticModels,
  validateReport,
  type CheckResult,
  type DiagnosticModel,
  type ModelCheck,
} from "../diagnostics";
import { errorSentence } from "../../../frame/errors/shown";

const RUNTIME_NOTE = "После загрузки компонента проверка может занять до 90 секунд. Данные никуда не отправляются.";
const MODEL_NOTE = "Читаю контрольные суммы и проверяю модель. Проверка может занять до 15 минут. Данные никуда не отправляются.";

interface Outcome {
  id: string;
  checks: CheckResult[];
}

export function Diagnostics() {
  const [models, setModels] = useState<DiagnosticModel[] | null>(null);
  const [modelId, setModelId] = useState("");
  const [cpuOnly, setCpuOnly] = useState(false);
  const [measure, setMeasure] = useState(false);
  const [contextSize, setContextSize] = useState<number>(DEFAULT_CHECK_CONTEXT);
  const [running, setRunning] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);

  const loadModels = async () => {
    setError(null);
    try {
      const list = parseDiagnosticModels(await desktopBridge()?.listRuntimeDiagnosticModels(optionsOf(readSettings())));
      setModels(list);
      setModelId(list.find((m) => m.available)?.id ?? "");
    } catch (failure) {
      setError(errorSentence(failure));
    }
  };

  const run = async (check: ModelCheck | null) => {
    setRunning(check ? MODEL_NOTE : RUNTIME_NOTE);
    setOutcome(null);
    setError(null);
    setSaved(null);
    try {
      const answer = (await desktopBridge()?.diagnoseRuntime(optionsOf(readSettings()), diagnoseArguments(check))) as {
        id?: unknown;
        report?: unknown;
      };
      const checks = validateReport(answer?.report, check);
      setOutcome({ id: typeof answer?.id === "string" ? answer.id : "", checks });
    } catch (failure) {
      setError(errorSentence(failure));
    } finally {
      setRunning(null);
    }
  };

  const save = async () => {
    if (!outcome) return;
    setError(null);
    try {
      const answer = (await desktopBridge()?.saveRuntimeDiagnostics(outcome.id)) as { saved?: unknown } | null;
      if (answer?.saved) setSaved("Отчёт сохранён. Его можно приложить к обращению в поддержку.");
    } catch (failure) {
      setError(errorSentence(failure));
    }
  };

  const problems = outcome?.checks.filter((c) => c.status === "fail" || c.status === "warning") ?? [];
  return (
    <section className="runtime-diagnostics" data-runtime-diagnostics="">
      <h3>Диагностика runtime</h3>
      <div className="runtime-diagnostics__actions">
        <button type="button" data-diagnose="runtime" disabled={running !== null} onClick={() => void run(null)}>
          Проверить runtime
        </button>
        {models === null ? (
          <button type="button" data-diagnose="models" disabled={running !== null} onClick={() => void loadModels()}>
            Проверить модель
          </button>
        ) : null}
      </div>
      {models !== null ? (
        <div className="runtime-diagnostics__model" data-diagnose-model="">
          <select value={modelId} aria-label={t("Модель")} onChange={(e) => setModelId(e.target.value)}>
            {models.map((m) => (
              <option key={m.id} value={m.id} disabled={!m.available}>
                {modelLabel(m)}
              </option>
            ))}
          </select>
          <label>
            <input type="checkbox" checked={cpuOnly} onChange={(e) => setCpuOnly(e.target.checked)} />
            <span>Проверить без GPU offload (CPU)</span>
          </label>
          <label>
            <input type="checkbox" checked={measure} onChange={(e) => setMeasure(e.target.checked)} />
            <span>Измерить скорость длинного ответа</span>
          </label>
          {measure ? (
            <select value={contextSize} aria-label={t("Контекст")} onChange={(e) => setContextSize(Number(e.target.value))}>
              {CONTEXT_CHOICES.map((size) => (
                <option key={size} value={size}>
                  {size}
                </option>
              ))}
            </select>
          ) : null}
          <button
            type="button"
            data-diagnose="model"
            disabled={running !== null || modelId === ""}
            onClick={() => void run({ modelId, cpuOnly, measure, contextSize })}
          >
            Проверить модель
          </button>
        </div>
      ) : null}
      {running ? <p role="status">{running}</p> : null}
      {error ? (
        <p className="form-error" role="alert" data-diagnose-error="">
          {error}
        </p>
      ) : null}
      {outcome ? (
        <div data-diagnose-result={problems.some((c) => c.status === "fail") ? "fail" : "pass"}>
          {problems.length === 0 ? (
            <p>Проверка пройдена</p>
          ) : (
            <ul>
              {problems.map((c) => (
                <li key={c.name} data-check={c.name} data-status={c.status}>
                  {t(checkLabel(c.name))}: {c.status === "fail" ? t("ошибка") : t("предупреждение")}
                </li>
              ))}
            </ul>
          )}
          <button type="button" data-diagnose="save" onClick={() => void save()}>
            Сохранить отчёт ZIP
          </button>
          {saved ? <p role="status">{saved}</p> : null}
        </div>
      ) : null}
    </section>
  );
}
