// The settings view's building blocks: the record as React state, a row
// with its label bound to the row's first control, and a switch.
import { useEffect, useId, useState, type ReactNode } from "react";
import type { SettingsRecord } from "../record";
import { readSettings, subscribeSettings } from "../store";

export function useSettings(): SettingsRecord {
  const [settings, setSettings] = useState(readSettings);
  useEffect(() => subscribeSettings(setSettings), []);
  return settings;
}

// `named`: the label is a name of the user's (a project, a repository),
// which stays as it is in every language.
export function Row(props: { label: string; note?: string; children: ReactNode; after?: ReactNode; named?: boolean }) {
  const id = useId();
  return (
    <div className="settings-row" data-label={props.label}>
      <div className="settings-row__text">
        <label htmlFor={id} data-no-translate={props.named ? "" : undefined}>
          {props.label}
        </label>
        {props.note ? <small>{props.note}</small> : null}
        {props.after}
      </div>
      <div className="settings-row__control" id={`${id}-box`}>
        {wireId(props.children, id)}
      </div>
    </div>
  );
}

// The row's first control takes the label's id.
function wireId(children: ReactNode, id: string): ReactNode {
  if (children && typeof children === "object" && "props" in children) {
    const element = children as React.ReactElement<{ id?: string }>;
    return { ...element, props: { ...element.props, id } };
  }
  return children;
}

export function Switch(props: { checked: boolean; disabled?: boolean; onChange: (on: boolean) => void; id?: string }) {
  return (
    <input
      id={props.id}
      type="checkbox"
      role="switch"
      checked={props.checked}
      disabled={props.disabled}
      onChange={(e) => props.onChange(e.target.checked)}
    />
  );
}
