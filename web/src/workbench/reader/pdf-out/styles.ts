// The look of the PDFs the agent creates: A4 with fixed margins, Roboto
// body text and one style per kind of block.

export const TEXT_COLOR = "#1c1c1e";
export const MUTED_COLOR = "#6b6b73";
export const SHADE_COLOR = "#f4f4f6";
export const RULE_COLOR = "#dcdce1";
export const CODE_COLOR = "#b0306a";
export const LINK_COLOR = "#2b59c3";

// left, top, right, bottom in points
export const PAGE_MARGINS: [number, number, number, number] = [56, 56, 56, 60];
// A4 is 595.28 pt wide; the text column between the margins.
export const RULE_WIDTH = 483;

export const DEFAULT_STYLE = { font: "Roboto", fontSize: 10.5, lineHeight: 1.3, color: TEXT_COLOR };

export const PARAGRAPH_GAP = 7;
export const NESTED_PARAGRAPH_GAP = 2;

export const STYLES: Record<string, Record<string, unknown>> = {
  title: { fontSize: 22, bold: true, margin: [0, 0, 0, 4] },
  subtitle: { fontSize: 11, color: MUTED_COLOR, margin: [0, 0, 0, 14] },
  h1: { fontSize: 17, bold: true, margin: [0, 14, 0, 6] },
  h2: { fontSize: 14, bold: true, margin: [0, 12, 0, 5] },
  h3: { fontSize: 12, bold: true, margin: [0, 10, 0, 4] },
  h4: { fontSize: 11, bold: true, color: MUTED_COLOR, margin: [0, 8, 0, 3] },
  quote: { color: MUTED_COLOR, italics: true },
  code: { fontSize: 9 },
  tableHeader: { bold: true },
};

// Headings deeper than level 4 look like level 4.
export function headingStyle(depth: number): string {
  return `h${Math.min(Math.max(depth, 1), 4)}`;
}
