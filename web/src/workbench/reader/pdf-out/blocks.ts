// Turns the token tree of a GitHub-flavoured Markdown text into pdfmake
// content: inline marks as text runs, blocks as stacks, lists, tables and
// drawn boxes.
import type { Token, Tokens } from "marked";
import {
  CODE_COLOR,
  headingStyle,
  LINK_COLOR,
  MUTED_COLOR,
  NESTED_PARAGRAPH_GAP,
  PARAGRAPH_GAP,
  RULE_COLOR,
  RULE_WIDTH,
  SHADE_COLOR,
  TEXT_COLOR,
} from "./styles";

export type Content = Record<string, unknown> | string;

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[name.toLowerCase()] ?? whole;
  });
}

export function stripTags(html: string): string {
  return decodeEntities(html.replace(/<!--[\s\S]*?-->/g, "").replace(/<[^>]*>/g, ""));
}

type Marks = Record<string, unknown>;

// One run of text with the marks of every inline element around it. The
// runs are flat: pdfmake does not pass a run's marks on to runs nested in
// its text.
function run(text: string, marks: Marks): Content {
  return Object.keys(marks).length === 0 ? text : { text, ...marks };
}

// Inline tokens as a flat list of text runs. Soft line breaks join words
// with a space; hard breaks start a new line.
export function inlines(tokens: Token[] | undefined, marks: Marks = {}): Content[] {
  const out: Content[] = [];
  for (const token of tokens ?? []) {
    switch (token.type) {
      case "text":
      case "escape": {
        const t = token as Tokens.Text;
        if (t.tokens && t.tokens.length > 0) out.push(...inlines(t.tokens, marks));
        else out.push(run(decodeEntities(t.text.replace(/\n/g, " ")), marks));
        break;
      }
      case "strong":
        out.push(...inlines((token as Tokens.Strong).tokens, { ...marks, bold: true }));
        break;
      case "em":
        out.push(...inlines((token as Tokens.Em).tokens, { ...marks, italics: true }));
        break;
      case "del":
        out.push(...inlines((token as Tokens.Del).tokens, { ...marks, decoration: "lineThrough" }));
        break;
      case "codespan":
        out.push(
          run(decodeEntities((token as Tokens.Codespan).text), {
            ...marks,
            background: SHADE_COLOR,
            color: CODE_COLOR,
            preserveLeadingSpaces: true,
          }),
        );
        break;
      case "link": {
        const link = token as Tokens.Link;
        out.push(...inlines(link.tokens, { ...marks, color: LINK_COLOR, decoration: "underline", link: link.href }));
        break;
      }
      case "image": {
        const alt = (token as Tokens.Image).text.trim();
        if (alt) out.push(run(`[${decodeEntities(alt)}]`, { ...marks, color: MUTED_COLOR }));
        break;
      }
      case "br":
        out.push("\n");
        break;
      case "html": {
        const text = stripTags((token as Tokens.HTML).text);
        if (text) out.push(run(text, marks));
        break;
      }
      default:
        if ("text" in token && typeof token.text === "string") out.push(run(decodeEntities(token.text), marks));
    }
  }
  return out;
}

// The plain text of inline tokens (for the document's information title).
export function plainText(tokens: Token[] | undefined): string {
  return inlines(tokens)
    .map((item) => (typeof item === "string" ? item : String(item.text)))
    .join("")
    .replace(/\s+/g, " ")
    .trim();
}

// A drawn 8 × 8 pt task box, with a check mark when the task is done.
export function taskBox(checked: boolean): Content {
  const box: Record<string, unknown>[] = [
    { type: "rect", x: 0, y: 0, w: 8, h: 8, r: 1.5, lineWidth: 0.8, lineColor: TEXT_COLOR },
  ];
  if (checked) {
    box.push({
      type: "polyline",
      points: [
        { x: 1.8, y: 4.2 },
        { x: 3.4, y: 6 },
        { x: 6.4, y: 2 },
      ],
      lineWidth: 1,
      lineColor: TEXT_COLOR,
    });
  }
  return { canvas: box, width: 8, margin: [0, 3.5, 0, 0] };
}

interface Context {
  // The gap under a paragraph: smaller inside list items and quotes.
  gap: number;
}

function tableCell(cell: Tokens.TableCell | undefined, align: string | null, header: boolean): Content {
  const content: Record<string, unknown> = { text: cell ? inlines(cell.tokens) : "" };
  if (header) content.style = "tableHeader";
  if (align) content.alignment = align;
  return content;
}

function table(token: Tokens.Table): Content {
  const columns = Math.max(token.header.length, ...token.rows.map((row) => row.length), 1);
  const row = (cells: Tokens.TableCell[], header: boolean) =>
    Array.from({ length: columns }, (_, i) => tableCell(cells[i], token.align[i] ?? null, header));
  return {
    table: {
      headerRows: 1,
      widths: Array.from({ length: columns }, () => "*"),
      body: [row(token.header, true), ...token.rows.map((cells) => row(cells, false))],
    },
    layout: {
      hLineWidth: () => 0.6,
      vLineWidth: () => 0.6,
      hLineColor: () => RULE_COLOR,
      vLineColor: () => RULE_COLOR,
      paddingLeft: () => 6,
      paddingRight: () => 6,
      paddingTop: () => 4,
      paddingBottom: () => 4,
      fillColor: (rowIndex: number) => (rowIndex === 0 ? SHADE_COLOR : null),
    },
    margin: [0, 0, 0, PARAGRAPH_GAP],
  };
}

function codeBlock(token: Tokens.Code, context: Context): Content {
  return {
    table: {
      widths: ["*"],
      body: [[{ text: token.text, style: "code", preserveLeadingSpaces: true }]],
    },
    layout: {
      hLineWidth: () => 0,
      vLineWidth: () => 0,
      paddingLeft: () => 8,
      paddingRight: () => 8,
      paddingTop: () => 6,
      paddingBottom: () => 6,
      fillColor: () => SHADE_COLOR,
    },
    margin: [0, 0, 0, context.gap],
  };
}

function quote(token: Tokens.Blockquote, context: Context): Content {
  return {
    table: {
      widths: ["*"],
      body: [[{ stack: blocks(token.tokens, { gap: NESTED_PARAGRAPH_GAP }), style: "quote" }]],
    },
    layout: {
      hLineWidth: () => 0,
      vLineWidth: (i: number) => (i === 0 ? 2 : 0),
      vLineColor: () => RULE_COLOR,
      paddingLeft: () => 10,
      paddingRight: () => 0,
      paddingTop: () => 0,
      paddingBottom: () => 0,
    },
    margin: [0, 0, 0, context.gap],
  };
}

function listItem(item: Tokens.ListItem): Content {
  const body = blocks(
    item.tokens.filter((t) => t.type !== "checkbox"),
    { gap: NESTED_PARAGRAPH_GAP },
  );
  if (!item.task) return { stack: body };
  return {
    columns: [taskBox(Boolean(item.checked)), { stack: body, width: "*" }],
    columnGap: 6,
    listType: "none",
  };
}

function list(token: Tokens.List, context: Context): Content {
  const items = token.items.map(listItem);
  const margin = [0, 0, 0, context.gap];
  if (token.ordered) {
    const start = typeof token.start === "number" ? token.start : 1;
    return { ol: items, start, margin };
  }
  return { ul: items, margin };
}

// Block tokens as pdfmake content. Headings carry a headline level so the
// layout can keep them off the bottom of a page.
export function blocks(tokens: Token[], context: Context = { gap: PARAGRAPH_GAP }): Content[] {
  const out: Content[] = [];
  for (const token of tokens) {
    switch (token.type) {
      case "heading": {
        const heading = token as Tokens.Heading;
        out.push({ text: inlines(heading.tokens), style: headingStyle(heading.depth), headlineLevel: heading.depth });
        break;
      }
      case "paragraph":
        out.push({ text: inlines((token as Tokens.Paragraph).tokens), margin: [0, 0, 0, context.gap] });
        break;
      case "text": {
        // Text directly inside a tight list item.
        const text = token as Tokens.Text;
        out.push({ text: text.tokens ? inlines(text.tokens) : decodeEntities(text.text) });
        break;
      }
      case "list":
        out.push(list(token as Tokens.List, context));
        break;
      case "table":
        out.push(table(token as Tokens.Table));
        break;
      case "code":
        out.push(codeBlock(token as Tokens.Code, context));
        break;
      case "blockquote":
        out.push(quote(token as Tokens.Blockquote, context));
        break;
      case "hr":
        out.push({
          canvas: [{ type: "line", x1: 0, y1: 0, x2: RULE_WIDTH, y2: 0, lineWidth: 0.6, lineColor: RULE_COLOR }],
          margin: [0, 4, 0, 10],
        });
        break;
      case "html": {
        const text = stripTags((token as Tokens.HTML).text).trim();
        if (text) out.push({ text, margin: [0, 0, 0, context.gap] });
        break;
      }
      default:
        break; // spaces and link definitions draw nothing
    }
  }
  return out;
}
