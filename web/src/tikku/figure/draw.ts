// The mascot's pixel drawing: a 32 × 22 grid of cells, 4 pixels each. The
// body is an ellipse whose outline wobbles slowly (a sum of sine terms of the
// angle), shaded light towards the top left and darker towards the bottom
// right, with a texture from a position hash so it stays put between frames.
// The face is a 12 × 7 dark panel with the eyes of the expression.
export const COLS = 32;
export const ROWS = 22;
export const CELL_PX = 4;
const CENTER_X = 14;
const CENTER_Y = 12;
const RADIUS_X = 8.7;
const RADIUS_Y = 7.2;
const PANEL = { x: 8, y: 9, w: 12, h: 7 };

export const TONE = { none: 0, body: 1, panel: 2, shade: 3, light: 4, eye: 5, glow: 6 } as const;
export const TONE_VARIABLES = ["", "--zk-tikku-body", "--zk-tikku-panel", "--zk-tikku-shade", "--zk-tikku-light", "--zk-tikku-eye", "--zk-tikku-glow"];
export const FALLBACK_COLOURS = ["", "#e9e9ee", "#141417", "#b6b6bf", "#ffffff", "#ffffff", "rgba(170, 196, 255, 0.9)"];

// The fixed geometry of every cell, computed once: its distance from the
// centre relative to the ellipse, the sines and cosines of 3 and 5 times its
// angle (so a frame's wobble needs no trigonometry per cell), its lighting
// and its texture hash.
interface Geometry {
  distance: Float32Array;
  sin3: Float32Array;
  cos3: Float32Array;
  sin5: Float32Array;
  cos5: Float32Array;
  lit: Float32Array;
  hash: Float32Array;
}

let geometry: Geometry | null = null;

function cellGeometry(): Geometry {
  if (geometry) return geometry;
  const n = COLS * ROWS;
  const g: Geometry = {
    distance: new Float32Array(n),
    sin3: new Float32Array(n),
    cos3: new Float32Array(n),
    sin5: new Float32Array(n),
    cos5: new Float32Array(n),
    lit: new Float32Array(n),
    hash: new Float32Array(n),
  };
  for (let row = 0; row < ROWS; row += 1) {
    for (let col = 0; col < COLS; col += 1) {
      const i = row * COLS + col;
      const dx = (col + 0.5 - CENTER_X) / RADIUS_X;
      const dy = (row + 0.5 - CENTER_Y) / RADIUS_Y;
      const angle = Math.atan2(dy, dx);
      g.distance[i] = Math.hypot(dx, dy);
      g.sin3[i] = Math.sin(3 * angle);
      g.cos3[i] = Math.cos(3 * angle);
      g.sin5[i] = Math.sin(5 * angle);
      g.cos5[i] = Math.cos(5 * angle);
      // Towards the top left is positive.
      g.lit[i] = -(dx * 0.6 + dy * 0.8);
      const h = Math.imul(col + 1, 374761393) ^ Math.imul(row + 1, 668265263);
      g.hash[i] = ((Math.imul(h ^ (h >>> 13), 1274126177) >>> 0) % 1000) / 1000;
    }
  }
  geometry = g;
  return g;
}

// The eyes of each expression, as cells inside the face panel (x 0–11, y 0–6).
const EYE_SHAPES: Record<string, readonly (readonly [number, number])[]> = {
  neutral: [[3, 2], [4, 2], [3, 3], [4, 3], [7, 2], [8, 2], [7, 3], [8, 3]],
  attentive: [[3, 1], [4, 1], [3, 2], [4, 2], [3, 3], [4, 3], [7, 1], [8, 1], [7, 2], [8, 2], [7, 3], [8, 3]],
  curious: [[3, 2], [4, 2], [3, 3], [4, 3], [7, 1], [8, 1], [7, 2], [8, 2], [7, 3], [8, 3]],
  focused: [[3, 3], [4, 3], [5, 3], [6, 3], [7, 3], [8, 3]],
  friendly: [[2, 3], [3, 2], [4, 2], [5, 3], [6, 3], [7, 2], [8, 2], [9, 3]],
  joy: [[2, 3], [3, 2], [4, 2], [5, 3], [6, 3], [7, 2], [8, 2], [9, 3], [5, 5], [6, 5]],
  waiting: [[2, 1], [3, 1], [2, 2], [3, 2], [6, 1], [7, 1], [6, 2], [7, 2]],
  warning: [[2, 2], [3, 3], [4, 3], [7, 3], [8, 3], [9, 2], [5, 5], [6, 5]],
  annoyed: [[2, 2], [3, 2], [4, 3], [7, 3], [8, 2], [9, 2]],
  hurt: [[3, 3], [4, 2], [7, 2], [8, 3], [4, 5], [5, 5], [6, 5], [7, 5]],
  sleep: [[3, 3], [4, 3], [7, 3], [8, 3]],
  blink: [[3, 3], [4, 3], [7, 3], [8, 3]],
};

export interface FrameInput {
  // Milliseconds of the wobble's clock; a fixed value keeps the outline still.
  time: number;
  expression: string;
  blink: boolean;
  // The eyes' shift in cells, each −1 … 1.
  look?: readonly [number, number];
  // A soft halo around the eyes while the model works.
  glow?: boolean;
}

// The tone of every cell for one frame.
export function frameTones(input: FrameInput, out: Uint8Array = new Uint8Array(COLS * ROWS)): Uint8Array {
  const g = cellGeometry();
  const p1 = input.time * 0.0011;
  const p2 = input.time * 0.0007;
  const s1 = Math.sin(p1);
  const c1 = Math.cos(p1);
  const s2 = Math.sin(p2);
  const c2 = Math.cos(p2);
  for (let i = 0; i < out.length; i += 1) {
    // sin(3a + p1) and sin(5a − p2) by the angle sum rules.
    const edge = 1 + 0.05 * (g.sin3[i] * c1 + g.cos3[i] * s1) + 0.035 * (g.sin5[i] * c2 - g.cos5[i] * s2);
    const d = g.distance[i];
    if (d > edge) {
      out[i] = TONE.none;
      continue;
    }
    const rim = d > edge * 0.78;
    const h = g.hash[i];
    let tone: number = TONE.body;
    if (rim && g.lit[i] > 0.25) tone = TONE.light;
    else if (rim && g.lit[i] < -0.2) tone = TONE.shade;
    else if (h < 0.07) tone = g.lit[i] > 0 ? TONE.light : TONE.shade;
    out[i] = tone;
  }
  const shape = EYE_SHAPES[input.blink ? "blink" : input.expression] ?? EYE_SHAPES.neutral;
  const [lx, ly] = input.look ?? [0, 0];
  const shiftX = Math.max(-1, Math.min(1, Math.round(lx)));
  const shiftY = Math.max(-1, Math.min(1, Math.round(ly)));
  for (let y = 0; y < PANEL.h; y += 1) {
    for (let x = 0; x < PANEL.w; x += 1) out[(PANEL.y + y) * COLS + PANEL.x + x] = TONE.panel;
  }
  for (const [x, y] of shape) {
    const ex = Math.max(0, Math.min(PANEL.w - 1, x + shiftX));
    const ey = Math.max(0, Math.min(PANEL.h - 1, y + shiftY));
    const i = (PANEL.y + ey) * COLS + PANEL.x + ex;
    out[i] = TONE.eye;
    if (input.glow && ey + 1 < PANEL.h && out[i + COLS] === TONE.panel) out[i + COLS] = TONE.glow;
  }
  return out;
}

// The colours of the tones from the page's CSS variables.
export function paletteOf(element: Element): string[] {
  const style = getComputedStyle(element);
  return TONE_VARIABLES.map((name, tone) => (name ? style.getPropertyValue(name).trim() || FALLBACK_COLOURS[tone] : ""));
}

// Paints the tones: one fill colour per tone, and a row's run of equal
// cells as one rectangle.
export function paintTones(ctx: CanvasRenderingContext2D, tones: Uint8Array, palette: readonly string[]): void {
  ctx.clearRect(0, 0, COLS * CELL_PX, ROWS * CELL_PX);
  for (let tone = 1; tone < palette.length; tone += 1) {
    ctx.fillStyle = palette[tone];
    for (let row = 0; row < ROWS; row += 1) {
      const start = row * COLS;
      let col = 0;
      while (col < COLS) {
        if (tones[start + col] !== tone) {
          col += 1;
          continue;
        }
        const from = col;
        while (col < COLS && tones[start + col] === tone) col += 1;
        ctx.fillRect(from * CELL_PX, row * CELL_PX, (col - from) * CELL_PX, CELL_PX);
      }
    }
  }
}
