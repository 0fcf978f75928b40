// "Как обработать изображения?": the chat's model cannot take images, so
// the user lets a confirmed local vision model describe them and then
// passes only the description or gives the whole reply to that model, or
// describes the images by hand. Focus stays inside the dialog; Escape
// closes it and stops an analysis in flight. Every control is a native one.
import "./texts";
import "./images-dialog.css";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { ModelError, providerInfo } from "../providers";
import type { VisionAnalysis } from "./analyse";
import { CONSENT_TEXT, type VisionCandidate } from "./info";
import { DEFAULT_VISION_OPTIONS, optionProblems, type OptionField, type ThinkingMode, type VisionOptions } from "./options";
import { passDescription, switchReplyToVlm, type VisionContext } from "./result";

export interface ImagesDialogProps {
  imageCount: number;
  // The confirmed local vision models; null while they are being found.
  candidates: readonly VisionCandidate[] | null;
  analyse: (modelId: string, options: VisionOptions, signal: AbortSignal) => Promise<VisionAnalysis>;
  onPassDescription: (result: { visionContext: VisionContext; replyNote: string }) => void;
  onSwitchToVlm: (result: { modelId: string }) => void;
  onDescribeManually: () => void;
  onClose: () => void;
}

const THINKING_LABELS: [ThinkingMode, string][] = [
  ["auto", "Авто"],
  ["default", "По умолчанию"],
  ["off", "Выкл"],
  ["on", "Вкл"],
];

type Phase = { kind: "choose" } | { kind: "running" } | { kind: "done"; analysis: VisionAnalysis } | { kind: "failed"; text: string };

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function errorText(error: unknown): string {
  if (error instanceof ModelError) return error.message;
  return "Локальный анализ не удался.";
}

export function ImagesDialog(props: ImagesDialogProps) {
  const id = useId();
  const root = useRef<HTMLDivElement>(null);
  const running = useRef<AbortController | null>(null);
  const [modelId, setModelId] = useState<string | null>(null);
  const [options, setOptions] = useState<VisionOptions>(DEFAULT_VISION_OPTIONS);
  const [drafts, setDrafts] = useState({ maxOutputTokens: String(DEFAULT_VISION_OPTIONS.maxOutputTokens), timeLimitSeconds: String(DEFAULT_VISION_OPTIONS.timeLimitSeconds) });
  const [phase, setPhase] = useState<Phase>({ kind: "choose" });
  const [consentMissing, setConsentMissing] = useState(false);

  const chosen = props.candidates?.find((c) => c.id === modelId) ?? null;
  const problems = optionProblems(options, chosen?.thinkingSwitch ?? false);
  const problem = (field: OptionField) => (field === "thinking" && !chosen ? undefined : problems.find((p) => p.field === field)?.text);

  useEffect(() => {
    root.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
    return () => running.current?.abort();
  }, []);

  // The action buttons change with the phase; the one that had focus may
  // be gone, so focus moves to the first action then.
  useEffect(() => {
    const dialog = root.current;
    if (dialog && !dialog.contains(document.activeElement)) dialog.querySelector<HTMLElement>(".images-dialog__actions button")?.focus();
  }, [phase.kind]);

  const close = () => {
    running.current?.abort();
    props.onClose();
  };

  // Tab and Shift+Tab go round inside the dialog; Escape closes it.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    }
    if (event.key !== "Tab" || !root.current) return;
    const items = [...root.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || !root.current.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !root.current.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  const setNumber = (field: "maxOutputTokens" | "timeLimitSeconds", text: string) => {
    setDrafts((d) => ({ ...d, [field]: text }));
    setOptions((o) => ({ ...o, [field]: text.trim() === "" ? Number.NaN : Number(text) }));
  };

  const allow = () => {
    if (!chosen) {
      setConsentMissing(true);
      return;
    }
    if (problems.length > 0) return;
    setConsentMissing(false);
    const controller = new AbortController();
    running.current = controller;
    setPhase({ kind: "running" });
    props.analyse(chosen.id, options, controller.signal).then(
      (analysis) => {
        if (running.current === controller) setPhase({ kind: "done", analysis });
      },
      (error) => {
        if (running.current === controller && !controller.signal.aborted) setPhase({ kind: "failed", text: errorText(error) });
      },
    );
  };

  const stop = () => {
    running.current?.abort();
    running.current = null;
    setPhase({ kind: "choose" });
  };

  const busy = phase.kind === "running";
  const field = (name: OptionField) => `${id}-${name}`;
  const described = (name: OptionField) => (problem(name) ? `${field(name)}-error` : undefined);

  return (
    <div className="images-dialog__backdrop">
      <div
        ref={root}
        className="images-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        onKeyDown={onKeyDown}
      >
        <h2 id={`${id}-title`}>Как обработать изображения?</h2>
        <p className="images-dialog__lead">
          <span>Выбранная модель не принимает изображения.</span> <span>Изображений:</span> <span>{props.imageCount}</span>
        </p>

        <fieldset className="images-dialog__models" disabled={busy}>
          <legend>Локальная VLM на этом компьютере</legend>
          {props.candidates === null ? (
            <p role="status">Поиск локальных VLM…</p>
          ) : props.candidates.length === 0 ? (
            <p>Подтверждённых локальных VLM не найдено.</p>
          ) : (
            props.candidates.map((c) => (
              <label key={c.id} className="images-dialog__model">
                <input type="radio" name={`${id}-model`} value={c.id} checked={modelId === c.id} onChange={() => setModelId(c.id)} />
                <span>{c.name}</span> <span className="images-dialog__provider">{providerInfo(c.provider).label}</span>
              </label>
            ))
          )}
        </fieldset>

        <fieldset className="images-dialog__options" disabled={busy}>
          <legend>Параметры анализа</legend>
          <label htmlFor={field("thinking")}>Thinking</label>
          <select
            id={field("thinking")}
            value={options.thinking}
            aria-invalid={problem("thinking") ? true : undefined}
            aria-describedby={described("thinking")}
            onChange={(e) => setOptions((o) => ({ ...o, thinking: e.target.value as ThinkingMode }))}
          >
            {THINKING_LABELS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          {problem("thinking") && <p id={`${field("thinking")}-error`} className="images-dialog__error">{problem("thinking")}</p>}
          {(["maxOutputTokens", "timeLimitSeconds"] as const).map((name) => (
            <div key={name} className="images-dialog__number">
              <label htmlFor={field(name)}>{name === "maxOutputTokens" ? "Лимит ответа, токенов" : "Время анализа, секунд"}</label>
              <input
                id={field(name)}
                type="number"
                inputMode="numeric"
                min={name === "maxOutputTokens" ? 256 : 1}
                max={name === "maxOutputTokens" ? 4096 : 300}
                value={drafts[name]}
                aria-invalid={problem(name) ? true : undefined}
                aria-describedby={described(name)}
                onChange={(e) => setNumber(name, e.target.value)}
              />
              {problem(name) && <p id={`${field(name)}-error`} className="images-dialog__error">{problem(name)}</p>}
            </div>
          ))}
        </fieldset>

        {consentMissing && <p className="images-dialog__error" role="alert">{CONSENT_TEXT}</p>}
        {phase.kind === "running" && <p role="status">Идёт локальный анализ…</p>}
        {phase.kind === "failed" && <p className="images-dialog__error" role="alert">{phase.text}</p>}
        {phase.kind === "done" && (
          <section className="images-dialog__result" aria-label="Описание изображений">
            <pre>{phase.analysis.text}</pre>
          </section>
        )}

        <div className="images-dialog__actions">
          {phase.kind === "done" ? (
            <>
              <button type="button" onClick={() => props.onPassDescription(passDescription(phase.analysis))}>
                Передать только описание
              </button>
              <button type="button" onClick={() => props.onSwitchToVlm(switchReplyToVlm(phase.analysis.modelId))}>
                Переключить весь ответ на VLM
              </button>
            </>
          ) : busy ? (
            <button type="button" onClick={stop}>
              Остановить анализ
            </button>
          ) : (
            <button type="button" onClick={allow}>
              Разрешить локальный анализ
            </button>
          )}
          <button type="button" onClick={props.onDescribeManually}>
            Или опишите важные детали вручную
          </button>
          <button type="button" onClick={close}>
            Закрыть
          </button>
        </div>
      </div>
    </div>
  );
}
