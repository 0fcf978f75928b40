// The two setup scenes: a base picture and the layers placed on a
// 1920 × 1080 stage. An unknown name falls back to "field-notes". The base
// pictures are two of the six background pictures under /assets/, made at
// build time from their drawings in web/media/covers.
export interface SceneLayer {
  kind: "svg" | "html";
  // Stage pixels of the layer's box.
  x: number;
  y: number;
  w: number;
  h: number;
  // SVG: path data drawn in the layer's box; HTML: a label.
  path?: string;
  colour?: string;
  label?: string;
}

export interface SetupSceneDef {
  name: "field-notes" | "code-current";
  tone: "dark" | "light";
  base: string;
  layers: SceneLayer[];
}

const SCENES: Record<SetupSceneDef["name"], SetupSceneDef> = {
  "field-notes": {
    name: "field-notes",
    tone: "dark",
    base: "/assets/field-notes.jpg",
    layers: [
      { kind: "svg", x: 180, y: 140, w: 360, h: 240, path: "M10 200 C90 40 170 160 250 60 S340 30 350 20", colour: "#8fa8e8" },
      { kind: "svg", x: 1280, y: 700, w: 300, h: 300, path: "M150 10 L290 150 L150 290 L10 150 Z", colour: "#3f4a63" },
      { kind: "html", x: 1420, y: 180, w: 320, h: 90, label: "notes.md" },
      { kind: "html", x: 260, y: 820, w: 300, h: 90, label: "field · 14:05" },
      { kind: "svg", x: 880, y: 80, w: 220, h: 220, path: "M110 10 A100 100 0 1 1 109 10", colour: "#aac4ff" },
    ],
  },
  "code-current": {
    name: "code-current",
    tone: "light",
    base: "/assets/code-current.jpg",
    layers: [
      { kind: "svg", x: 120, y: 120, w: 400, h: 200, path: "M10 100 C110 10 210 190 390 60", colour: "#8fa8e8" },
      { kind: "svg", x: 1400, y: 640, w: 280, h: 280, path: "M20 140 L140 20 L260 140 L140 260 Z", colour: "#c9cfdf" },
      { kind: "html", x: 1480, y: 300, w: 300, h: 90, label: "build ✓" },
      { kind: "html", x: 220, y: 880, w: 320, h: 90, label: "src/main.ts" },
      { kind: "svg", x: 960, y: 760, w: 240, h: 160, path: "M10 80 Q120 -40 230 80 T450 80", colour: "#7cc49a" },
    ],
  },
};

export function sceneNamed(name: string): SetupSceneDef {
  return name === "code-current" || name === "field-notes" ? SCENES[name] : SCENES["field-notes"];
}
