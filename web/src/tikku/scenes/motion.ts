// How each layer of a setup scene moves: drift, turn and scale drawn in
// order from the Park–Miller generator seeded with 7, so every run moves the
// same way. SVG layers move up to 70 px, 3° and 6 %; the others up to
// 90 px and 12 % and breathe between full and 0.55 opacity.
import { parkMiller } from "../park-miller";

export interface LayerMotion {
  dx: number;
  dy: number;
  rotate: number;
  scale: number;
  // The lowest opacity of the breathing (1: none).
  opacity: number;
  // Seconds of one swing, and the delay before the first.
  seconds: number;
  delay: number;
}

export const SCENE_SEED = 7;

export function layerMotions(kinds: readonly ("svg" | "html")[], seed = SCENE_SEED): LayerMotion[] {
  const random = parkMiller(seed);
  const signed = () => random.next() * 2 - 1;
  return kinds.map((kind) => {
    const svg = kind === "svg";
    const reach = svg ? 70 : 90;
    return {
      dx: Math.round(signed() * reach),
      dy: Math.round(signed() * reach),
      rotate: svg ? Number((signed() * 3).toFixed(2)) : 0,
      scale: Number((1 + random.next() * (svg ? 0.06 : 0.12)).toFixed(3)),
      opacity: svg ? 1 : 0.55,
      seconds: Math.round(14 + random.next() * 12),
      delay: -Math.round(random.next() * 10),
    };
  });
}
