// The model menu: the visible models of the merged list, grouped
// "ЛОКАЛЬНЫЕ" then "ОБЛАЧНЫЕ" in the providers' order. While it is open it
// holds a subscription to the list store (which then refreshes every 5 s);
// a provider that is off, disconnected or failing has no rows, and Codex
// none yet. A choice is kept as the last chosen model and handed to the
// caller, which keeps it for its chat. Arrow keys, Home/End and a first
// letter move the active row, Enter chooses it, Escape closes.
import "./widget-texts";
import "./widgets.css";
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { readText, writeText } from "../../frame/storage/local";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readSettings, subscribeSettings } from "../../settings/store";
import { humanSize, type ModelEntry } from "../entry";
import type { ModelListStore } from "../list-store";
import { PROVIDERS, providerInfo, providerUsable } from "../providers";
import { modelServices } from "../service";
import { VISIBILITY_EVENT } from "../visibility";
import { useModelList } from "./use-model-list";

export interface ModelMenuProps {
  selectedId: string | null;
  onSelect(id: string, entry: ModelEntry): void;
  onClose?(): void;
  // Given the list's element: the popover that shows the menu tells a click
  // inside it from one outside.
  panelRef?(node: HTMLElement | null): void;
  // The list store; the page's own by default.
  store?: ModelListStore;
}

const GROUPS = ["ЛОКАЛЬНЫЕ", "ОБЛАЧНЫЕ"] as const;
const RANK = new Map(PROVIDERS.map((p, index) => [p.id, index]));

// The model chosen last anywhere, for a chat that has none of its own yet.
export function lastSelectedModel(): string | null {
  return readText(STORAGE_KEYS.selectedModel);
}

// 131,072 and 128,000 both read "128K".
export function contextLabel(tokens: number): string {
  if (tokens < 1000) return String(tokens);
  const k = tokens % 1000 !== 0 && tokens % 1024 === 0 ? tokens / 1024 : Math.round(tokens / 1000);
  return `${k}K`;
}

const RELOAD_ON = [VISIBILITY_EVENT];

function useSettingsRecord() {
  const [settings, setSettings] = useState(readSettings);
  useEffect(() => subscribeSettings(setSettings), []);
  return settings;
}

export function ModelMenu({ selectedId, onSelect, onClose, panelRef, store }: ModelMenuProps) {
  const listStore = useMemo(() => store ?? modelServices().store, [store]);
  const snapshot = useModelList(listStore, RELOAD_ON);
  const settings = useSettingsRecord();
  const baseId = useId();
  const listRef = useRef<HTMLDivElement>(null);
  // A provider switched off since the last refresh loses its rows at once.
  // Codex is listed (its card checks it) but not offered: a chat cannot
  // run a reply on it yet.
  const groups = useMemo(() => {
    const usable = snapshot.models.filter((m) => m.provider !== "codex" && providerUsable(settings, m.provider));
    const ordered = usable
      .map((m, index) => ({ m, index }))
      .sort((a, b) => RANK.get(a.m.provider)! - RANK.get(b.m.provider)! || a.index - b.index)
      .map(({ m }) => m);
    return GROUPS.map((group) => ({ group, models: ordered.filter((m) => providerInfo(m.provider).group === group) })).filter(
      (g) => g.models.length > 0,
    );
  }, [snapshot, settings]);
  const flat = useMemo(() => groups.flatMap((g) => g.models), [groups]);
  const [active, setActive] = useState<string | null>(selectedId);
  const activeIndex = Math.max(0, flat.findIndex((m) => m.id === active));
  const activeEntry = flat[activeIndex] as ModelEntry | undefined;
  const optionId = (index: number) => `${baseId}-option-${index}`;

  useEffect(() => listRef.current?.focus(), []);
  useEffect(() => {
    if (activeEntry) document.getElementById(optionId(activeIndex))?.scrollIntoView?.({ block: "nearest" });
  });

  const choose = (entry: ModelEntry) => {
    writeText(STORAGE_KEYS.selectedModel, entry.id);
    onSelect(entry.id, entry);
  };
  const move = (index: number) => {
    if (flat.length === 0) return;
    setActive(flat[(index + flat.length) % flat.length].id);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const keys: Record<string, () => void> = {
      ArrowDown: () => move(activeIndex + 1),
      ArrowUp: () => move(activeIndex - 1),
      Home: () => move(0),
      End: () => move(flat.length - 1),
      Enter: () => activeEntry && choose(activeEntry),
      Escape: () => onClose?.(),
    };
    const action = keys[event.key];
    if (action) {
      event.preventDefault();
      action();
      return;
    }
    // A letter moves to the next row whose name starts with it.
    if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      const letter = event.key.toLowerCase();
      for (let step = 1; step <= flat.length; step += 1) {
        const index = (activeIndex + step) % flat.length;
        if (flat[index].name.toLowerCase().startsWith(letter)) {
          move(index);
          break;
        }
      }
    }
  };

  let position = -1;
  return (
    <div
      ref={(node) => {
        listRef.current = node;
        panelRef?.(node);
      }}
      className="model-menu"
      // Open menus mark themselves, so a native view on the page gives way.
      data-popover-open=""
      role="listbox"
      tabIndex={0}
      aria-label="Выбор модели"
      aria-activedescendant={activeEntry ? optionId(activeIndex) : undefined}
      aria-busy={!snapshot.loaded}
      onKeyDown={onKeyDown}
    >
      {flat.length === 0 ? (
        <p className="model-menu__empty" role="status">
          {snapshot.loaded ? "Нет доступных моделей. Включите провайдера в настройках моделей." : "Загрузка списка моделей…"}
        </p>
      ) : null}
      {groups.map(({ group, models }) => (
        <div key={group} role="group" aria-labelledby={`${baseId}-${group}`} data-group={group}>
          <div id={`${baseId}-${group}`} className="model-menu__group">
            {group}
          </div>
          {models.map((m) => {
            position += 1;
            const index = position;
            const size = m.size_human ?? humanSize(m.size);
            return (
              <div
                key={m.id}
                id={optionId(index)}
                role="option"
                aria-selected={m.id === selectedId}
                data-active={index === activeIndex || undefined}
                data-model-id={m.id}
                className="model-menu__row"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(m)}
              >
                <span className="model-menu__name" data-no-translate>
                  {m.name}
                </span>{" "}
                <span className="model-menu__meta">
                  <span data-no-translate>{m.runtime || providerInfo(m.provider).label}</span>{" "}
                  {size ? <span data-no-translate>{size}</span> : null}
                  {size ? " " : null}
                  <span>
                    <span>контекст</span> <span data-no-translate>{contextLabel(m.context_size)}</span>
                  </span>
                </span>
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}
