// A small glyph per tab kind. Every glyph is a plain text symbol that the
// window's ordinary fonts draw; emoji pictures have no font there and would
// show as a missing-glyph box.
import type { WorkbenchKind } from "../kinds";

export const GLYPHS: Record<WorkbenchKind, string> = {
  newtab: "+",
  changes: "±",
  terminal: ">_",
  chat: "◫",
  browser: "◎",
  files: "▤",
  file: "▢",
  sources: "❝",
  kiv: "◇",
  plan: "☰",
  source: "❝",
  environment: "⚙",
  notes: "✎",
  note: "✎",
  draw: "✐",
  board: "▦",
  tests: "✓",
};

export function KindIcon({ kind }: { kind: WorkbenchKind }) {
  return (
    <span className="workbench-kind-icon" aria-hidden="true" data-kind={kind}>
      {GLYPHS[kind]}
    </span>
  );
}
