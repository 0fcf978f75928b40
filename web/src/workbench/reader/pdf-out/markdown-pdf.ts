// Markdown to PDF: a styled A4 document with Roboto embedded, produced in
// the page by pdfmake (plain JavaScript: no eval, no WebAssembly).
import { marked, type Token, type Tokens } from "marked";
import pdfMake from "pdfmake/build/pdfmake.js";
import robotoFaces from "pdfmake/build/vfs_fonts.js";
import { blocks, inlines, plainText, type Content } from "./blocks";
import { countPdfPages } from "./page-count";
import { DEFAULT_STYLE, MUTED_COLOR, PAGE_MARGINS, STYLES } from "./styles";

export interface MarkdownPdfOptions {
  title?: string;
  subtitle?: string;
  author?: string;
}

export interface MarkdownPdf {
  bytes: Uint8Array;
  pages: number;
}

let facesAdded = false;

function withFaces(): typeof pdfMake {
  if (!facesAdded) {
    pdfMake.addVirtualFileSystem(robotoFaces);
    facesAdded = true;
  }
  return pdfMake;
}

interface NodeInfo {
  headlineLevel?: number;
}

interface PageBreakQuery {
  getFollowingNodesOnPage(): NodeInfo[];
  getNodesOnNextPage(): NodeInfo[];
}

// A heading with nothing after it on its page moves to the next page, when
// something follows it there.
export function headingEndsPage(node: NodeInfo, query: PageBreakQuery): boolean {
  if (!node.headlineLevel) return false;
  return query.getFollowingNodesOnPage().length === 0 && query.getNodesOnNextPage().length > 0;
}

function footer(currentPage: number, pageCount: number): Content | null {
  if (pageCount <= 1) return null;
  return {
    text: `${currentPage} / ${pageCount}`,
    alignment: "center",
    fontSize: 8,
    color: MUTED_COLOR,
    margin: [0, 26, 0, 0],
  };
}

// The document definition: the title block, then the body. A first block
// that is a level-1 heading is the title and is not repeated.
export function documentDefinition(markdown: string, options: MarkdownPdfOptions = {}): Record<string, unknown> {
  const tokens: Token[] = marked.lexer(markdown, { gfm: true });
  const firstIndex = tokens.findIndex((t) => t.type !== "space");
  const first = tokens[firstIndex] as Tokens.Heading | undefined;
  let title: { runs: Content[]; plain: string } | null = null;
  let body = tokens;
  if (first && first.type === "heading" && first.depth === 1) {
    title = { runs: inlines(first.tokens), plain: plainText(first.tokens) };
    body = tokens.slice(firstIndex + 1);
  } else if (options.title?.trim()) {
    title = { runs: [options.title.trim()], plain: options.title.trim() };
  }

  const content: Content[] = [];
  if (title) {
    content.push({ text: title.runs, style: "title" });
    if (options.subtitle?.trim()) content.push({ text: options.subtitle.trim(), style: "subtitle" });
    else content.push({ text: "", margin: [0, 0, 0, 10] });
  } else if (options.subtitle?.trim()) {
    content.push({ text: options.subtitle.trim(), style: "subtitle" });
  }
  content.push(...blocks(body));

  return {
    pageSize: "A4",
    pageMargins: PAGE_MARGINS,
    info: {
      title: title?.plain || "Документ",
      author: options.author?.trim() || "Zendrik",
      creator: "Zendrik Desktop",
    },
    defaultStyle: DEFAULT_STYLE,
    styles: STYLES,
    content,
    footer,
    pageBreakBefore: headingEndsPage,
  };
}

export async function markdownToPdf(markdown: string, options: MarkdownPdfOptions = {}): Promise<MarkdownPdf> {
  const buffer = await withFaces().createPdf(documentDefinition(markdown, options)).getBuffer();
  const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  return { bytes, pages: countPdfPages(bytes) };
}
