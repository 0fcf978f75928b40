// The composer's reasoning-effort slider: "Выкл" to "Высокое" plus the
// levels the model declares, and "Автоматически", which lets the interface
// choose per phase. A model that always reasons shows why "Выкл" is gone
// or why there is nothing to set; one that cannot reason says so; a
// provider that refused the setting is noted.
import "./widget-texts";
import "./widgets.css";
import { useId } from "react";
import {
  ALWAYS_REASONS_NO_OFF,
  ALWAYS_REASONS_PROVIDER_DEPTH,
  CANNOT_REASON,
  PROVIDER_REFUSED_EFFORT,
  effortChoices,
  type Effort,
} from "../reasoning";

export type EffortValue = Effort | "auto";

// adjustable: every choice; always: reasons always, the depth can be set;
// provider: reasons always at the provider's depth; none: cannot reason.
export type ReasoningKind = "adjustable" | "always" | "provider" | "none";

export interface EffortSliderProps {
  value: EffortValue;
  onChange(value: EffortValue): void;
  kind?: ReasoningKind;
  declared?: readonly string[]; // the model's supported efforts
  refused?: boolean; // the provider did not accept the setting
}

const NOTE: Partial<Record<ReasoningKind, string>> = {
  always: ALWAYS_REASONS_NO_OFF,
  provider: ALWAYS_REASONS_PROVIDER_DEPTH,
  none: CANNOT_REASON,
};

export function EffortSlider({ value, onChange, kind = "adjustable", declared = [], refused = false }: EffortSliderProps) {
  const ids = { slider: useId(), auto: useId(), note: useId() };
  const choices = effortChoices(declared).filter((c) => kind !== "always" || c.value !== "off");
  const settable = kind === "adjustable" || kind === "always";
  const auto = value === "auto";
  // The slider shows the chosen level, or the middle one while automatic
  // or when the level is not among this model's choices.
  const found = choices.findIndex((c) => c.value === value);
  const index = found >= 0 ? found : Math.max(0, choices.findIndex((c) => c.value === "medium"));
  const note = NOTE[kind];
  return (
    <div className="effort-slider" data-kind={kind}>
      {settable ? (
        <>
          <div className="effort-slider__row">
            <label htmlFor={ids.slider}>Усилие рассуждения</label>{" "}
            <output htmlFor={ids.slider} data-effort-label>
              {auto ? "Автоматически" : choices[index].label}
            </output>
          </div>
          <input
            id={ids.slider}
            type="range"
            min={0}
            max={choices.length - 1}
            step={1}
            value={index}
            disabled={auto}
            aria-valuetext={choices[index].label}
            aria-describedby={note || refused ? ids.note : undefined}
            onChange={(e) => onChange(choices[Number(e.target.value)].value)}
          />
          <div className="effort-slider__row">
            <input id={ids.auto} type="checkbox" checked={auto} onChange={(e) => onChange(e.target.checked ? "auto" : choices[index].value)} />
            <label htmlFor={ids.auto}>Автоматически</label>
          </div>
        </>
      ) : null}
      {note || refused ? (
        <p id={ids.note} className="effort-slider__note">
          {note ? <span data-note={kind}>{note}</span> : null}
          {note && refused ? " " : null}
          {refused ? <span data-note="refused">{PROVIDER_REFUSED_EFFORT}</span> : null}
        </p>
      ) : null}
    </div>
  );
}
