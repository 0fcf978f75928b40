// The figure's menu "Действия Tikku": the tricks, petting, back to the
// input field, hiding for ten minutes, and the hint that it can be dragged.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { t } from "../../frame/i18n/language";
import type { Point } from "./place";
import { FIGURE_TEXTS } from "./texts";

export interface TikkuMenuProps {
  at: Point;
  tricks: readonly { id: string; label: string }[];
  onClose(): void;
  onTrick(id: string): void;
  onPet(): void;
  onHome(): void;
  onHide(): void;
}

export function TikkuMenu({ at, tricks, onClose, onTrick, onPet, onHome, onHide }: TikkuMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  // Opened at the pointer, moved back inside the window where it would leave it.
  const [place, setPlace] = useState(at);
  useLayoutEffect(() => {
    const box = menu.current?.getBoundingClientRect();
    if (!box) return;
    setPlace({ x: Math.max(4, Math.min(at.x, window.innerWidth - box.width - 4)), y: Math.max(4, Math.min(at.y, window.innerHeight - box.height - 4)) });
  }, [at]);
  useEffect(() => {
    const outside = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("keydown", escape);
    menu.current?.querySelector("button")?.focus();
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", escape);
    };
  }, [onClose]);
  const item = (label: string, run: () => void) => (
    <button
      key={label}
      type="button"
      role="menuitem"
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => {
        event.stopPropagation();
        run();
        onClose();
      }}
    >
      {t(label)}
    </button>
  );
  return createPortal(
    <div ref={menu} className="tikku-menu" role="menu" aria-label={t(FIGURE_TEXTS.menu)} style={{ left: place.x, top: place.y }} onPointerDown={(event) => event.stopPropagation()} onPointerUp={(event) => event.stopPropagation()}>
      {tricks.map((trick) => item(trick.label, () => onTrick(trick.id)))}
      <hr />
      {item(FIGURE_TEXTS.pet, onPet)}
      {item(FIGURE_TEXTS.home, onHome)}
      {item(FIGURE_TEXTS.hide, onHide)}
      <p className="tikku-menu__hint">{t(FIGURE_TEXTS.dragHint)}</p>
    </div>,
    document.body,
  );
}
