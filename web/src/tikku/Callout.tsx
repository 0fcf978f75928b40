// A short message box with a title, text, optional actions and a close
// button. For a conflict or a failed save or export the mascot is drawn
// inside (its drawing loads on demand), unless the mascot is switched off.
import { lazy, Suspense, type ReactNode } from "react";
import { useSettings } from "../settings/view/controls";
import { CALLOUT_TEXTS } from "./texts";
import "./tikku.css";

const CalloutFigure = lazy(() => import("./figure/CalloutFigure"));

// The kinds drawn with the figure, and its expression for each.
export const FIGURE_KINDS: Record<string, string> = { conflict: "neutral", "save-failed": "warning", "export-failed": "warning" };

export interface CalloutProps {
  kind: string;
  title: string;
  text: string;
  actions?: ReactNode;
  close?: () => void;
}

export function Callout({ kind, title, text, actions, close }: CalloutProps) {
  const settings = useSettings();
  const expression = settings.tikku.mode === "off" ? undefined : FIGURE_KINDS[kind];
  return (
    <div className="tikku-callout" data-kind={kind} role="status">
      {expression ? (
        <Suspense fallback={<span className="tikku-callout__figure" />}>
          <CalloutFigure expression={expression} />
        </Suspense>
      ) : null}
      <div className="tikku-callout__body">
        <strong className="tikku-callout__title">{title}</strong>
        {text ? <p className="tikku-callout__text">{text}</p> : null}
        {actions ? <div className="tikku-callout__actions">{actions}</div> : null}
      </div>
      {close ? (
        <button type="button" className="tikku-callout__close" aria-label={CALLOUT_TEXTS.close} title={CALLOUT_TEXTS.close} onClick={close}>
          ×
        </button>
      ) : null}
    </div>
  );
}
