// The mini-game while the model works: the runner drawn on a canvas, moved
// by the shared animation loop; paused when the window loses focus or is
// hidden; the best score kept in local storage.
import { useEffect, useRef, useState } from "react";
import { t } from "../../frame/i18n/language";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readText, writeText } from "../../frame/storage/local";
import { onFrame } from "../figure/loop";
import { FIGURE_TEXTS } from "../figure/texts";
import { CELL, groundY, jump, newRun, OBSTACLES, obstacleBox, runnerBox, score, scoreText, step, type RunnerField, type RunnerState } from "./physics";

const FIELD_H = 160;

const readBest = () => {
  const value = Number(readText(STORAGE_KEYS.tikkuRunnerBest));
  return Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
};

function paint(ctx: CanvasRenderingContext2D, state: RunnerState, field: RunnerField, colours: { body: string; panel: string; shade: string }): void {
  ctx.clearRect(0, 0, field.width, field.height);
  ctx.fillStyle = colours.shade;
  ctx.fillRect(0, groundY(field), field.width, 2);
  const runner = runnerBox(state, field);
  ctx.fillStyle = colours.body;
  ctx.fillRect(runner.x, runner.y + CELL, runner.w, runner.h - CELL);
  ctx.fillRect(runner.x + CELL, runner.y, runner.w - 2 * CELL, CELL);
  ctx.fillStyle = colours.panel;
  ctx.fillRect(runner.x + 2 * CELL, runner.y + 2 * CELL, runner.w - 4 * CELL, 3 * CELL);
  ctx.fillStyle = colours.shade;
  for (const obstacle of state.obstacles) {
    const box = obstacleBox(state, obstacle, field);
    if (box.x > field.width || box.x + box.w < 0) continue;
    ctx.fillRect(box.x, box.y, box.w, box.h);
    // A lighter band marks the sprite kind.
    ctx.clearRect(box.x + CELL, box.y + CELL * (1 + (obstacle.kind % OBSTACLES.length)), box.w - 2 * CELL, CELL);
  }
}

export function RunnerGame({ onClose }: { onClose(): void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const state = useRef<RunnerState>(newRun());
  const [phase, setPhase] = useState<RunnerState["phase"]>("ready");
  const [paused, setPaused] = useState(false);
  const [shownScore, setShownScore] = useState(0);
  const [best, setBest] = useState(readBest);
  const field = useRef<RunnerField>({ width: 560, height: FIELD_H });

  const act = () => {
    if (paused) return setPaused(false);
    state.current = jump(state.current, field.current);
    setPhase(state.current.phase);
  };

  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onClose();
      } else if (event.key === " " || event.key === "ArrowUp" || event.key === "w") {
        event.preventDefault();
        act();
      }
    };
    const blur = () => setPaused(true);
    const hidden = () => document.hidden && setPaused(true);
    window.addEventListener("keydown", key);
    window.addEventListener("blur", blur);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("blur", blur);
      document.removeEventListener("visibilitychange", hidden);
    };
  });

  useEffect(() => {
    const element = canvas.current;
    const ctx = element?.getContext("2d");
    if (!element || !ctx) return;
    const style = getComputedStyle(element);
    const colour = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    const colours = { body: colour("--zk-tikku-body", "#e9e9ee"), panel: colour("--zk-tikku-panel", "#141417"), shade: colour("--zk-tikku-shade", "#b6b6bf") };
    field.current = { width: element.width, height: element.height };
    paint(ctx, state.current, field.current, colours);
    if (paused || phase !== "running") return;
    let last: number | null = null;
    return onFrame((time) => {
      const elapsed = last === null ? 0 : time - last;
      last = time;
      const next = step(state.current, elapsed, field.current, Math.random);
      state.current = next;
      paint(ctx, next, field.current, colours);
      const now = score(next);
      setShownScore(now);
      if (next.phase === "over") {
        setPhase("over");
        if (now > readBest()) {
          writeText(STORAGE_KEYS.tikkuRunnerBest, String(now));
          setBest(now);
        }
      }
    });
  }, [paused, phase]);

  return (
    <div className="tikku-game" role="dialog" aria-label={t(FIGURE_TEXTS.game)} data-tikku-game="" data-paused={paused ? "" : undefined}>
      <div className="tikku-game__head">
        <strong>{t(FIGURE_TEXTS.game)}</strong>
        <span className="tikku-game__score" data-no-translate="">
          {scoreText(shownScore)} · {t(FIGURE_TEXTS.gameBest, { best: scoreText(best) })}
        </span>
        <button type="button" className="tikku-game__close" onClick={onClose}>
          {t(FIGURE_TEXTS.gameClose)}
        </button>
      </div>
      <canvas ref={canvas} className="tikku-game__field" width={560} height={FIELD_H} onPointerDown={act} />
      {paused ? (
        <p className="tikku-game__note" data-tikku-paused="">
          {t(FIGURE_TEXTS.gamePaused)}
        </p>
      ) : phase !== "running" ? (
        <p className="tikku-game__note">{t(FIGURE_TEXTS.gameReady)}</p>
      ) : null}
    </div>
  );
}
