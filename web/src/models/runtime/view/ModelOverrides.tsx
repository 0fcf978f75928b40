// "Model settings": one model of the merged list with the user's override
// of its tool support, context window and output limit, and the values the
// list entry carries once the override is laid over it.
import { useEffect, useState } from "react";
import { t } from "../../../frame/i18n/language";
import { Row } from "../../../settings/view/controls";
import type { ModelEntry } from "../../entry";
import { CONTEXT_BOUNDS, OUTPUT_BOUNDS, OVERRIDES_EVENT, parseLimit, readOverrides, writeOverride, type ModelOverride } from "../../overrides";
import { modelServices } from "../../service";
import { useModelList } from "../../view/use-model-list";

type Tools = "auto" | "on" | "off";
const TOOL_CHOICES: [Tools, string][] = [
  ["auto", "Авто"],
  ["on", "Да"],
  ["off", "Нет"],
];

interface Draft {
  tools: Tools;
  context: string;
  output: string;
}

function draftOf(override: ModelOverride | undefined): Draft {
  return {
    tools: override?.tools === undefined ? "auto" : override.tools ? "on" : "off",
    context: override?.context_size ? String(override.context_size) : "",
    output: override?.max_output ? String(override.max_output) : "",
  };
}

// Empty means "as the provider reports"; otherwise the number or null
// when it is not a valid one.
function fieldValue(text: string, bounds: { min: number; max: number }): number | undefined | null {
  return text.trim() === "" ? undefined : parseLimit(text, bounds);
}

const RELOAD_ON = [OVERRIDES_EVENT];

function entrySummary(entry: ModelEntry): string {
  const tools = entry.supportsTools === undefined ? t("как определено") : entry.supportsTools ? t("да") : t("нет");
  const parts = [t("Окно: {n}", { n: entry.context_size }), t("Инструменты: {value}", { value: tools })];
  if (entry.max_output) parts.splice(1, 0, t("Ответ: {n}", { n: entry.max_output }));
  return parts.join(" · ");
}

export function ModelOverrides() {
  const { models, loaded } = useModelList(modelServices().store, RELOAD_ON);
  const [chosen, setChosen] = useState("");
  const [draft, setDraft] = useState<Draft>(draftOf(undefined));
  const [failed, setFailed] = useState(false);
  const id = chosen !== "" && models.some((m) => m.id === chosen) ? chosen : (models[0]?.id ?? "");
  const entry = models.find((m) => m.id === id);

  // A newly shown model starts from its stored override.
  useEffect(() => {
    setDraft(draftOf(id ? readOverrides()[id] : undefined));
    setFailed(false);
  }, [id]);

  if (models.length === 0) {
    return (
      <Row label="Модель" note={loaded ? t("Модели не найдены") : t("Загружаем список моделей…")}>
        <span />
      </Row>
    );
  }

  const context = fieldValue(draft.context, CONTEXT_BOUNDS);
  const output = fieldValue(draft.output, OUTPUT_BOUNDS);
  const outputTooBig = typeof context === "number" && typeof output === "number" && output >= context;
  const valid = context !== null && output !== null && !outputTooBig;
  // The fields then show what was stored, in its plain form.
  const save = (override: ModelOverride | null) => {
    const saved = writeOverride(id, override);
    setFailed(!saved);
    if (saved) setDraft(draftOf(readOverrides()[id]));
  };
  const onSave = () => {
    if (!valid) return;
    save({
      ...(draft.tools === "auto" ? {} : { tools: draft.tools === "on" }),
      ...(context !== undefined ? { context_size: context } : {}),
      ...(output !== undefined ? { max_output: output } : {}),
    });
  };
  const onReset = () => save(null);

  return (
    <div className="model-overrides" data-model-overrides="">
      <Row label="Модель" note={entry ? entrySummary(entry) : undefined}>
        <select value={id} onChange={(e) => setChosen(e.target.value)}>
          {models.map((m) => (
            <option key={m.id} value={m.id}>
              {m.name === m.id ? m.id : `${m.name} (${m.id})`}
            </option>
          ))}
        </select>
      </Row>
      <Row label="Поддержка инструментов">
        <span role="group" data-override-tools="">
          {TOOL_CHOICES.map(([value, label]) => (
            <button key={value} type="button" aria-pressed={draft.tools === value} onClick={() => setDraft({ ...draft, tools: value })}>
              {label}
            </button>
          ))}
        </span>
      </Row>
      <Row label="Окно контекста модели" note={context === null ? t("Целое число от {min} до {max}", CONTEXT_BOUNDS) : undefined}>
        <input
          type="text"
          inputMode="numeric"
          data-override-context=""
          placeholder={t("Как у провайдера")}
          aria-invalid={context === null}
          value={draft.context}
          onChange={(e) => setDraft({ ...draft, context: e.target.value })}
        />
      </Row>
      <Row
        label="Лимит ответа"
        note={
          output === null
            ? t("Целое число от {min} до {max}", OUTPUT_BOUNDS)
            : outputTooBig
              ? t("Лимит ответа должен быть меньше окна контекста.")
              : undefined
        }
      >
        <input
          type="text"
          inputMode="numeric"
          data-override-output=""
          placeholder={t("Как у провайдера")}
          aria-invalid={output === null || outputTooBig}
          value={draft.output}
          onChange={(e) => setDraft({ ...draft, output: e.target.value })}
        />
      </Row>
      <Row label="Переопределение" note={failed ? t("Не удалось сохранить настройки модели.") : undefined}>
        <span role="group">
          <button type="button" data-override-save="" disabled={!valid} onClick={onSave}>
            Сохранить
          </button>
          <button type="button" data-override-reset="" onClick={onReset}>
            Сбросить
          </button>
        </span>
      </Row>
    </div>
  );
}
