// The composer's context guard: a block when the chosen model's window is
// below 4,000 tokens, a warning below 8,000, a notice when tool schemas
// were left out to fit the window, and for the local runtime the offer to
// raise its window ("Увеличить до 16k") or why memory does not allow it.
// A warning can be hidden until its text changes; a block cannot.
import "./widget-texts";
import "./widgets.css";
import { useEffect, useState } from "react";
import { currentLanguage, subscribeLanguage } from "../../frame/i18n/language";
import { textFor } from "../../frame/i18n/translate";
import { growOffer, guardBanner } from "../sizes";
import { TextPieces } from "./TextPieces";

export interface DroppedTools {
  servers: string[];
  used: number; // tokens the tool schemas take
  budget: number; // tokens the catalogue may take
}

export interface RuntimeGrowth {
  needed: number; // tokens the chat needs
  statedWindow: number; // the window the model itself states
  freeBytes: number;
  modelBytes: number;
  onGrow(tokens: number): void | Promise<void>;
}

export interface ContextGuardBannerProps {
  window: number; // the effective window of the chosen model
  modelName: string | null;
  statedWindow?: number;
  droppedTools?: DroppedTools | null;
  growth?: RuntimeGrowth | null; // only for the local runtime
}

function useLanguage() {
  const [language, setLanguage] = useState(currentLanguage);
  useEffect(() => subscribeLanguage(setLanguage), []);
  return language;
}

function HideButton({ onHide }: { onHide(): void }) {
  return (
    <button type="button" className="context-guard__hide" onClick={onHide}>
      Скрыть
    </button>
  );
}

function Growth({ growth }: { growth: RuntimeGrowth }) {
  const [busy, setBusy] = useState(false);
  const offer = growOffer(growth.needed, growth.statedWindow, growth.freeBytes, growth.modelBytes);
  if (!offer.label) {
    return (
      <p className="context-guard__shortage" data-shortage>
        <TextPieces text={offer.shortage ?? ""} />
      </p>
    );
  }
  const grow = () => {
    setBusy(true);
    void Promise.resolve()
      .then(() => growth.onGrow(offer.tokens))
      .finally(() => setBusy(false));
  };
  return (
    <button type="button" className="context-guard__grow" disabled={busy} onClick={grow} data-tokens={offer.tokens}>
      <TextPieces text={offer.label} />
    </button>
  );
}

export function ContextGuardBanner({ window, modelName, statedWindow, droppedTools, growth }: ContextGuardBannerProps) {
  const language = useLanguage();
  // The texts the user hid; each stays hidden while it reads the same.
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const hide = (text: string) => setHidden((old) => new Set(old).add(text));
  const banner = guardBanner(window, modelName, statedWindow);
  const guardKey = banner ? `${banner.title}\n${banner.text}` : "";
  const showGuard = banner !== null && (banner.level === "block" || !hidden.has(guardKey));
  const toolsKey = droppedTools && droppedTools.servers.length > 0 ? `tools\n${droppedTools.servers.join(", ")}\n${droppedTools.used}\n${droppedTools.budget}` : "";
  const showTools = toolsKey !== "" && !hidden.has(toolsKey);
  if (!showGuard && !showTools) return null;
  return (
    <div className="context-guard">
      {showGuard && banner ? (
        <div className="context-guard__banner" role={banner.level === "block" ? "alert" : "status"} data-level={banner.level}>
          <strong className="context-guard__title">
            <TextPieces text={banner.title} />
          </strong>
          <p className="context-guard__text">
            <TextPieces text={banner.text} />
          </p>
          {growth ? <Growth growth={growth} /> : null}
          {banner.level === "warn" ? <HideButton onHide={() => hide(guardKey)} /> : null}
        </div>
      ) : null}
      {showTools && droppedTools ? (
        <div
          className="context-guard__banner"
          role="status"
          data-level="tools"
          title={textFor(language, "Схемы инструментов занимают {used} токенов при бюджете {budget}.", {
            used: droppedTools.used,
            budget: droppedTools.budget,
          })}
        >
          <strong className="context-guard__title">Инструменты не помещаются в окно модели</strong>
          <p className="context-guard__text">
            <span>не отправляется</span>: <span data-no-translate>{droppedTools.servers.join(", ")}</span>
          </p>
          <HideButton onHide={() => hide(toolsKey)} />
        </div>
      ) : null}
    </div>
  );
}
