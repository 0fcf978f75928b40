// @vitest-environment node
// The PDFs are checked with poppler's own tools, as a reader would see them.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import pdfMake from "pdfmake/build/pdfmake.js";
import { afterAll, describe, expect, it } from "vitest";
import { documentDefinition, markdownToPdf } from "./markdown-pdf";
import { countPdfPages } from "./page-count";

const dir = mkdtempSync(path.join(tmpdir(), "markdown-pdf-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
let fileNumber = 0;

function save(bytes: Uint8Array): string {
  const file = path.join(dir, `doc-${++fileNumber}.pdf`);
  writeFileSync(file, bytes);
  return file;
}

function info(file: string): Record<string, string> {
  const out = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  return Object.fromEntries(out.split("\n").map((line) => [line.split(":")[0], line.slice(line.indexOf(":") + 1).trim()]));
}

function pageText(file: string, page: number): string {
  return execFileSync("pdftotext", ["-f", String(page), "-l", String(page), "-layout", file, "-"], { encoding: "utf8" });
}

function lines(text: string): string[] {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);
}

const FOOTER = /^\d+\s*\/\s*\d+$/;

// About 31 of these paragraphs fill an A4 page at the body size.
function paragraphs(count: number): string {
  return Array.from({ length: count }, (_, i) => `Paragraph ${i + 1} of the long text.`).join("\n\n");
}

describe("markdown to PDF", () => {
  it("takes the first level-1 heading as the title, once, on an A4 page with the document information", async () => {
    const pdf = await markdownToPdf("# Quarterly report\n\nBody with **bold**, `code` and a [link](https://example.org).", {
      author: "Ann",
    });
    const file = save(pdf.bytes);
    const meta = info(file);
    expect(meta["Page size"]).toContain("(A4)");
    expect(meta.Title).toBe("Quarterly report");
    expect(meta.Author).toBe("Ann");
    expect(meta.Creator).toBe("Zendrik Desktop");
    const text = pageText(file, 1);
    expect(text.match(/Quarterly report/g)).toHaveLength(1);
    expect(text).toContain("Body with bold, code and a link.");
  });

  it("uses the given title and subtitle when the text does not start with a level-1 heading", async () => {
    const pdf = await markdownToPdf("Intro\n\n# Later heading", { title: "Given", subtitle: "Below it" });
    const file = save(pdf.bytes);
    expect(info(file).Title).toBe("Given");
    expect(lines(pageText(file, 1))).toEqual(["Given", "Below it", "Intro", "Later heading"]);
  });

  it("names an untitled document and its author by default", async () => {
    const meta = info(save((await markdownToPdf("just text")).bytes));
    expect(meta.Title).toBe("Документ");
    expect(meta.Author).toBe("Zendrik");
  });

  it("shows no footer on a single page and 'n / total' on every page of a longer one", async () => {
    const single = save((await markdownToPdf("# One\n\nshort")).bytes);
    expect(info(single).Pages).toBe("1");
    expect(lines(pageText(single, 1)).some((l) => FOOTER.test(l))).toBe(false);

    const pdf = await markdownToPdf(`# Long\n\n${paragraphs(75)}`);
    const file = save(pdf.bytes);
    expect(info(file).Pages).toBe("3");
    expect(pdf.pages).toBe(3);
    // poppler may drop the thin spaces around the slash of a short line
    for (const page of [1, 2, 3]) expect(lines(pageText(file, page)).at(-1)?.replace(/\s/g, "")).toBe(`${page}/3`);
  });

  it("carries inline marks into nested runs: faces for bold and italic, a link annotation", async () => {
    const file = save((await markdownToPdf("plain, **bold *both***, *italic* and a [**link**](https://example.org/a)")).bytes);
    const fonts = execFileSync("pdffonts", [file], { encoding: "utf8" });
    for (const face of ["Roboto-Regular", "Roboto-Medium", "Roboto-MediumItalic", "Roboto-Italic"]) {
      expect(fonts).toMatch(new RegExp(`\\+${face}\\s`));
    }
    expect(execFileSync("pdfinfo", ["-url", file], { encoding: "utf8" })).toMatch(/1\s+Annotation\s+https:\/\/example\.org\/a/);
  });

  it("renders lists, task boxes, tables, quotes, code and HTML as text in reading order", async () => {
    const markdown = [
      "3. third",
      "4. fourth",
      "",
      "- [x] done task",
      "- [ ] open task",
      "",
      "| Name | Qty |",
      "|:-----|----:|",
      "| pears | 3 |",
      "| short row |",
      "",
      "> quoted words",
      "",
      "```",
      "    kept indent",
      "```",
      "",
      '<div class="x">inside <b>html</b></div>',
      "",
      "![a diagram](d.png) ![](nothing.png) ~~gone~~ line  ",
      "broken",
    ].join("\n");
    const text = lines(pageText(save((await markdownToPdf(markdown)).bytes), 1));
    expect(text).toEqual([
      "3. third",
      "4. fourth",
      "done task",
      "open task",
      "Name Qty",
      "pears 3",
      "short row",
      "quoted words",
      "kept indent",
      "inside html",
      "[a diagram] gone line",
      "broken",
    ].map((l) => expect.stringMatching(new RegExp(`^${l.replace(/[[\]]/g, "\\$&").replace(/ /g, "\\s+")}$`))));
  });
});

describe("a heading at the bottom of a page", () => {
  async function render(definition: Record<string, unknown>): Promise<string> {
    const buffer = await pdfMake.createPdf(definition).getBuffer();
    return save(new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength));
  }

  const lastOnFirstPage = (file: string) => lines(pageText(file, 1)).filter((l) => !FOOTER.test(l)).at(-1);

  it("moves to the next page together with what follows it", async () => {
    // Find a filler length that leaves the heading last on page 1 when the
    // rule is off, so the fixture is known to reach the case.
    let found: string | null = null;
    for (let count = 36; count <= 46 && !found; count++) {
      const filler = Array.from({ length: count }, (_, i) => `Filler line ${i + 1}`).join("  \n");
      const markdown = `${filler}\n\n## Section heading\n\nThe section text.`;
      const withoutRule = { ...documentDefinition(markdown), pageBreakBefore: undefined };
      if (lastOnFirstPage(await render(withoutRule)) === "Section heading") found = markdown;
    }
    expect(found).not.toBeNull();

    const pdf = await markdownToPdf(found!);
    const file = save(pdf.bytes);
    expect(lastOnFirstPage(file)).toMatch(/^Filler line/);
    expect(lines(pageText(file, 2)).slice(0, 2)).toEqual(["Section heading", "The section text."]);
  });
});

describe("page count", () => {
  it.each([
    ["page objects only", "/Type /Page\n/Type /Page>>", 2],
    ["the page tree is not a page", "/Type /Pages /Type /Page ", 1],
    ["a longer name is not a page", "/Type /PageLabel /Type /Page2 /Type /Page/", 1],
    ["nothing", "%PDF-1.3", 0],
  ])("%s", (_name, text, expected) => {
    expect(countPdfPages(new TextEncoder().encode(text))).toBe(expected);
  });
});
