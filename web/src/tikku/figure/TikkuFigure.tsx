// The figure on screen: its canvas redrawn by the shared animation loop,
// blinks and idle tricks, sleep, the caption, hearts, click counting,
// dragging to a place of the user's and the menu "Действия Tikku".
import { useEffect, useMemo, useRef, useState } from "react";
import { t } from "../../frame/i18n/language";
import { tikkuClock } from "../clock";
import type { Scene } from "../director/types";
import { countClick } from "./clicks";
import { COLS, CELL_PX, frameTones, paintTones, paletteOf, ROWS } from "./draw";
import { onFrame } from "./loop";
import { clampToWindow, DRAG_START_PX, forgetPlace, savePlace, spotPoint, storedPlace, type Point } from "./place";
import { FIGURE_TEXTS, TRICKS } from "./texts";
import { TikkuMenu } from "./TikkuMenu";
import { useFigureLife } from "./life";

export interface TikkuFigureProps {
  scene: Scene;
  // The model works: a click opens the game.
  working: boolean;
  reduced: boolean;
  // The composer's box, near which the figure stands by default.
  field: () => DOMRect | null;
  onPoke(): void;
  onOpenGame(): void;
}

const HEARTS_MAX = 9;
const HEART_MS = 1500;
const HIDE_MS = 10 * 60_000;
// The outline wobbles slowly: ten frames a second are enough.
const FRAME_EVERY_MS = 100;

interface Heart {
  id: number;
  x: number;
}

let heartCounter = 0;

// How often the input field's place is looked at while the figure shows.
const FIELD_CHECK_MS = 250;

// The input field's box and the window's size as text, looked at every
// FIELD_CHECK_MS while `watching`; changes only when one of them moved.
function useFieldPosition(field: () => DOMRect | null, watching: boolean): string {
  const measure = () => {
    const box = field();
    const parts = box ? [box.left, box.top, box.width, box.height] : [];
    return [...parts, window.innerWidth, window.innerHeight].map(Math.round).join(",");
  };
  const [at, setAt] = useState(measure);
  useEffect(() => {
    if (!watching) return;
    let cancel = () => {};
    const look = () => {
      setAt(measure());
      cancel = tikkuClock.after(FIELD_CHECK_MS, look);
    };
    look();
    return () => cancel();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- measure reads field, which is stable per chat
  }, [field, watching]);
  return at;
}

export function TikkuFigure({ scene, working, reduced, field, onPoke, onOpenGame }: TikkuFigureProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const life = useFigureLife(scene, working, reduced);
  const [place, setPlace] = useState<Point | null>(() => {
    const stored = storedPlace();
    return stored ? { x: stored.x * window.innerWidth, y: stored.y * window.innerHeight } : null;
  });
  const [menu, setMenu] = useState<Point | null>(null);
  const [hearts, setHearts] = useState<Heart[]>([]);
  const [hiddenUntil, setHiddenUntil] = useState(0);
  const clicks = useRef<number[]>([]);
  const drag = useRef<{ start: Point; origin: Point; moved: boolean } | null>(null);

  const expression = life.expression;
  const look = scene.look;
  const glow = scene.working;

  // Drawing: every frame while moving; a single frame when motion is reduced.
  useEffect(() => {
    const element = canvas.current;
    const ctx = element?.getContext("2d");
    if (!element || !ctx) return;
    const palette = paletteOf(element);
    let tones: Uint8Array = new Uint8Array(COLS * ROWS);
    let shown: Uint8Array = new Uint8Array(COLS * ROWS);
    let first = true;
    const draw = (time: number) => {
      tones = frameTones({ time, expression, blink: life.blinking(), look, glow }, tones);
      // An unchanged grid is not painted again.
      if (!first && tones.every((tone, i) => tone === shown[i])) return;
      first = false;
      paintTones(ctx, tones, palette);
      [shown, tones] = [tones, shown];
    };
    if (reduced) {
      draw(0);
      return;
    }
    return onFrame(draw, FRAME_EVERY_MS);
  }, [expression, look, glow, reduced, life.blinking]);

  const addHearts = (count: number) => {
    const made = Array.from({ length: count }, (_, i) => ({ id: (heartCounter += 1), x: 30 + i * 28 }));
    setHearts((list) => [...list, ...made].slice(-HEARTS_MAX));
    tikkuClock.after(HEART_MS, () => setHearts((list) => list.filter((h) => !made.includes(h))));
  };

  const click = () => {
    const counted = countClick(clicks.current, tikkuClock.now(), Math.random);
    clicks.current = counted.recent;
    if (counted.mood.kind === "annoyed") life.setMood("annoyed", counted.mood.until);
    if (counted.mood.kind === "hurt") {
      life.setMood("hurt", tikkuClock.now() + 1200);
      life.goAway(counted.mood.awayFor);
      return;
    }
    if (working) return onOpenGame();
    if (life.trick === null && scene.key.startsWith("rest:")) return life.play("laptop");
    addHearts(reduced ? 1 : 3);
    onPoke();
  };

  const onPointerDown = (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    drag.current = { start: { x: event.clientX, y: event.clientY }, origin: { x: box.left, y: box.top }, moved: false };
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = event.clientX - d.start.x;
    const dy = event.clientY - d.start.y;
    if (!d.moved && Math.hypot(dx, dy) < DRAG_START_PX) return;
    d.moved = true;
    setPlace(clampToWindow({ x: d.origin.x + dx, y: d.origin.y + dy }, window.innerWidth, window.innerHeight));
  };
  const onPointerUp = (event: React.PointerEvent) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (!d.moved) return click();
    const dropped = clampToWindow({ x: d.origin.x + event.clientX - d.start.x, y: d.origin.y + event.clientY - d.start.y }, window.innerWidth, window.innerHeight);
    setPlace(dropped);
    savePlace(dropped, window.innerWidth, window.innerHeight);
  };

  // The default spot is measured once per scene place and again when the
  // input field moves (a panel opened below it, the window resized), not on
  // every draw: a figure left where the field was would cover what took
  // its place.
  const seed = scene.spot?.seed ?? 0;
  const near = scene.spot?.near ?? "field";
  const fieldAt = useFieldPosition(field, scene.visible);
  const spot = useMemo(
    () => (scene.visible ? spotPoint(seed, near, field(), window.innerWidth, window.innerHeight) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fieldAt stands for where field() now is
    [seed, near, scene.visible, field, fieldAt],
  );
  if (!scene.visible || life.away || tikkuClock.now() < hiddenUntil) return null;
  const at = place ?? spot ?? { x: 0, y: 0 };
  const caption = life.mood === "hurt" ? t(FIGURE_TEXTS.hurt) : scene.captionKey ? t(scene.captionKey, scene.captionValues) : undefined;
  return (
    <div
      className="tikku-figure"
      data-tikku-figure="chat"
      data-expression={expression}
      data-action={scene.action?.type}
      data-trick={life.trick ?? undefined}
      data-reduced={reduced ? "" : undefined}
      style={{ left: at.x, top: at.y }}
      title={working ? t(FIGURE_TEXTS.tooltipWorking) : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onDoubleClick={() => life.play("jump")}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY });
      }}
    >
      {caption ? (
        <div className={`tikku-figure__caption tikku-figure__caption--${scene.captionKind ?? "status"}`} data-no-translate="">
          {caption}
        </div>
      ) : null}
      <canvas ref={canvas} className="tikku-figure__canvas" width={COLS * CELL_PX} height={ROWS * CELL_PX} />
      {hearts.map((heart) => (
        <span key={heart.id} className="tikku-figure__heart" style={{ left: heart.x }} aria-hidden="true">
          ♥
        </span>
      ))}
      {menu ? (
        <TikkuMenu
          at={menu}
          tricks={TRICKS}
          onClose={() => setMenu(null)}
          onTrick={(id) => life.play(id)}
          onPet={() => addHearts(reduced ? 1 : 3)}
          onHome={() => {
            forgetPlace();
            setPlace(null);
          }}
          onHide={() => {
            setHiddenUntil(tikkuClock.now() + HIDE_MS);
            tikkuClock.after(HIDE_MS, () => setHiddenUntil(0));
          }}
        />
      ) : null}
    </div>
  );
}
