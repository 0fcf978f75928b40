// The PDF, Word and spreadsheet views in Chromium on small generated
// documents, placed through the product's own chunks under the page's
// content-security policy (scripts carry it too, so pdf.js's worker runs
// under it): the PDF's page count and painted canvases with far pages
// drawn only when scrolled near, a Word document without its picture or
// its script address, a workbook's cached formula value and grid paging.
import { readFileSync } from "node:fs";
import path from "node:path";
import * as XLSX from "xlsx";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { textPdf, zip } from "../fixtures/documents/fixtures";
import { BrowserHarness, distDir, serveBuiltScripts, until as untilWithin, type FakePage } from "./harness";

// The views load their libraries and draw in the page; a busy machine can
// take several seconds for that, so the waits are wide (a net, not a bound).
const until = <T>(check: () => T | Promise<T>, what: string, timeoutMs = 60_000) => untilWithin(check, what, timeoutMs);

const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A Word document with a picture, a script link and a web link.
function pictureDocx(): Uint8Array {
  const png = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
    "base64",
  );
  const picture =
    `<w:r><w:drawing><wp:inline><wp:extent cx="9525" cy="9525"/><wp:docPr id="1" name="Picture 1" descr="company logo"/>` +
    `<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:blipFill>` +
    `<a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>`;
  const body =
    `<w:p><w:r><w:t>Quarterly report for the board.</w:t></w:r></w:p>` +
    `<w:p><w:hyperlink r:id="rIdScript"><w:r><w:t>Run the macro</w:t></w:r></w:hyperlink></w:p>` +
    `<w:p><w:hyperlink r:id="rIdWeb"><w:r><w:t>Our site</w:t></w:r></w:hyperlink></w:p>` +
    `<w:p>${picture}</w:p>`;
  return zip([
    {
      name: "[Content_Types].xml",
      data: `<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>`,
    },
    {
      name: "_rels/.rels",
      data: `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${R}/officeDocument" Target="word/document.xml"/></Relationships>`,
    },
    {
      name: "word/_rels/document.xml.rels",
      data: `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdScript" Type="${R}/hyperlink" Target="javascript:alert(document.domain)" TargetMode="External"/><Relationship Id="rIdWeb" Type="${R}/hyperlink" Target="https://example.com/" TargetMode="External"/><Relationship Id="rIdImg" Type="${R}/image" Target="media/image1.png"/></Relationships>`,
    },
    { name: "word/media/image1.png", data: new Uint8Array(png) },
    {
      name: "word/document.xml",
      deflate: true,
      data: `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${W}" xmlns:r="${R}" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>${body}</w:body></w:document>`,
    },
  ]);
}

const emptyDocx = () =>
  zip([
    { name: "[Content_Types].xml", data: `<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>` },
    { name: "word/document.xml", data: `<?xml version="1.0"?><w:document xmlns:w="${W}"><w:body><w:p/></w:body></w:document>` },
  ]);

// "Totals" holds a formula with its cached value; "Wide" is 250 rows by
// 35 columns; "Secret" is hidden.
function workbook(): Uint8Array {
  const book = XLSX.utils.book_new();
  const totals = XLSX.utils.aoa_to_sheet([["Item", "Amount"], ["Rent", 42]]);
  totals["B3"] = { t: "n", f: "B2*2", v: 84 };
  totals["!ref"] = "A1:B3";
  XLSX.utils.book_append_sheet(book, totals, "Totals");
  const secret = XLSX.utils.aoa_to_sheet([["hidden value"]]);
  XLSX.utils.book_append_sheet(book, secret, "Secret");
  const wide = XLSX.utils.aoa_to_sheet(
    Array.from({ length: 250 }, (_, r) => Array.from({ length: 35 }, (_, c) => `r${r + 1}c${c + 1}`)),
  );
  XLSX.utils.book_append_sheet(book, wide, "Wide");
  book.Workbook = { Sheets: [{ Hidden: 0 }, { Hidden: 1 }, { Hidden: 0 }] };
  return new Uint8Array(XLSX.write(book, { type: "buffer", bookType: "xlsx" }) as Buffer);
}

const FIXTURES: Record<string, () => Uint8Array> = {
  "report.pdf": () => textPdf(40),
  "broken.pdf": () => new TextEncoder().encode("%PDF-1.4\nnot really a PDF"),
  "report.docx": pictureDocx,
  "empty.docx": emptyDocx,
  "book.xlsx": workbook,
  "table.csv": () => new TextEncoder().encode("name,count\nalpha,1\nbeta,2\n"),
  "locked.xlsx": () => new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, ...new TextEncoder().encode("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0")]),
};

const harness = new BrowserHarness();
let p: FakePage;
// A second page whose language is English, opened by the first test that needs it.
let english: FakePage | undefined;

// A page with the views' entry loaded and `__place(view, name, extra)`
// putting a view on a fixture into an 800 × 600 host.
async function openViews(english = false): Promise<FakePage> {
  const opened = await harness.open("", {
    viewport: { width: 1280, height: 800 },
    keep: true,
    beforeLoad: async (page) => {
      if (english) {
        await page.addInitScript(() =>
          localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: "en" } })),
        );
      }
      await page.context().route("**/__fixtures/**", (route) => {
        const name = decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop()!);
        return route.fulfill({ body: Buffer.from(FIXTURES[name]()), contentType: "application/octet-stream" });
      });
      await serveBuiltScripts(page);
    },
  });
  const entry = manifest()["src/workbench/viewers/document-views.ts"];
  await opened.page.evaluate(`(async () => {
    window.__views = await import("./${entry.file}");
    window.__place = async (view, name, extra) => {
      window.__mounted?.unmount();
      document.getElementById("view-host")?.remove();
      const host = document.createElement("div");
      host.id = "view-host";
      host.style.cssText = "position:fixed;inset:0 auto auto 0;width:800px;height:600px;z-index:99999;background:#fff;display:flex;flex-direction:column";
      document.body.appendChild(host);
      const bytes = new Uint8Array(await (await fetch("./__fixtures/" + encodeURIComponent(name))).arrayBuffer());
      window.__mounted = await window.__views.mountDocumentView(host, view,
        { name, bytes, size: bytes.length, truncated: false, binary: false, ...(extra || {}) });
    };
  })()`);
  return opened;
}

beforeAll(async () => {
  await harness.start();
  p = await openViews();
});

afterAll(async () => {
  await harness.stop();
});

const place = (view: string, name: string, extra?: Record<string, unknown>, on: FakePage = p) =>
  on.page.evaluate(
    ([v, n, e]) => (window as unknown as { __place(v: string, n: string, e: unknown): Promise<void> }).__place(v, n, e),
    [view, name, extra] as const,
  );
const host = () => p.page.locator("#view-host");
const hostText = () => host().innerText();

// Whether the page's canvas has any dark pixel (its text drawn).
const painted = (page: number) =>
  p.page.evaluate((n) => {
    const canvas = document.querySelector<HTMLCanvasElement>(`#view-host [data-page="${n}"] canvas`);
    if (!canvas || canvas.width === 0) return false;
    const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 128) return true;
    return false;
  }, page);
const renderedPages = () =>
  p.page.$$eval("#view-host [data-page][data-rendered]", (pages) => pages.map((e) => Number((e as HTMLElement).dataset.page)));

describe("the PDF view", () => {
  test("shows the page count and paints the first pages; far pages are drawn only when scrolled near", async () => {
    await place("pdf", "report.pdf");
    await until(async () => (await hostText()).includes("40 стр."), "the page count");
    await until(() => painted(1), "page 1 painted");
    await until(() => painted(2), "page 2 painted");
    expect(await p.page.locator("#view-host canvas").count()).toBeLessThanOrEqual(3);
    expect(await renderedPages()).not.toContain(30);
    // Fitted to the 800 px panel: a 612 pt page is 816 px at 100 %.
    expect(await host().locator(".pdf-view__zoom").innerText()).toBe("95%");
    const canvasWidth = await p.page.$eval("#view-host [data-page='1'] canvas", (c) => (c as HTMLCanvasElement).width);
    const ratio = await p.page.evaluate(() => window.devicePixelRatio);
    expect(canvasWidth).toBe(Math.floor(612 * 0.95 * (96 / 72) * ratio));

    await p.page.$eval("#view-host [data-page='30']", (e) => e.scrollIntoView());
    await until(() => painted(30), "page 30 painted once near");
    const rendered = await renderedPages();
    expect(rendered).toContain(30);
    // Pages far from the view in between were never drawn.
    expect(rendered).not.toContain(15);

    // Zooming keeps the view where it was in the document.
    await host().getByRole("button", { name: "Увеличить" }).click();
    await host().getByRole("button", { name: "Увеличить" }).click();
    expect(await host().locator(".pdf-view__zoom").innerText()).toBe("125%");
    const inView = await p.page.evaluate(() => {
      const box = document.querySelector("#view-host .pdf-view__scroll")!.getBoundingClientRect();
      const page = document.querySelector("#view-host [data-page='30']")!.getBoundingClientRect();
      return page.bottom > box.top && page.top < box.bottom;
    });
    expect(inView).toBe(true);
  });

  test("zoom steps through the levels and leaves fit-to-width; fit comes back with its button", async () => {
    await place("pdf", "report.pdf");
    const fit = host().getByRole("button", { name: "По ширине" });
    await until(async () => (await fit.getAttribute("aria-pressed")) === "true", "fit on");
    expect(await fit.getAttribute("title")).toBe("Страница по ширине панели");
    const zoom = host().locator(".pdf-view__zoom");
    await host().getByRole("button", { name: "Увеличить" }).click();
    expect([await zoom.innerText(), await fit.getAttribute("aria-pressed")]).toEqual(["100%", "false"]);
    await host().getByRole("button", { name: "Уменьшить" }).click();
    await host().getByRole("button", { name: "Уменьшить" }).click();
    expect(await zoom.innerText()).toBe("50%");
    expect(await host().getByRole("button", { name: "Уменьшить" }).isDisabled()).toBe(true);
    await until(async () => (await p.page.$eval("#view-host [data-page='1']", (e) => (e as HTMLElement).style.width)) === "408px", "page 1 at 50 %");
    await fit.click();
    expect(await zoom.innerText()).toBe("95%");
  });

  test("a broken file shows why it did not open, and no PDF worker outlives its view", async () => {
    await place("pdf", "broken.pdf");
    await until(async () => (await hostText()).startsWith("Не удалось открыть PDF: "), "the failure");
    await until(() => p.page.workers().length === 0, "the PDF workers end", 30_000);
  });

  test("page 1 is drawn while it is the only page laid out; the others follow", async () => {
    // Notes, when page 1 is first marked drawn, which pages exist and which are drawn.
    await p.page.evaluate(() => {
      const w = window as unknown as { __atFirstDrawn?: { pages: string[]; drawn: string[] } };
      delete w.__atFirstDrawn;
      const observer = new MutationObserver(() => {
        if (!document.querySelector("#view-host [data-page='1'][data-rendered]")) return;
        const pages = [...document.querySelectorAll<HTMLElement>("#view-host [data-page]")];
        w.__atFirstDrawn = {
          pages: pages.map((e) => e.dataset.page!),
          drawn: pages.filter((e) => e.hasAttribute("data-rendered")).map((e) => e.dataset.page!),
        };
        observer.disconnect();
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await place("pdf", "report.pdf");
    await until(() => painted(2), "page 2 painted");
    expect(await p.page.evaluate(() => (window as unknown as { __atFirstDrawn?: unknown }).__atFirstDrawn)).toEqual({
      pages: ["1"],
      drawn: ["1"],
    });
    expect(await p.page.locator("#view-host .pdf-view__page").count()).toBe(40);
  });

  test("PDFs opened one after another share one pdf.js worker; a broken one does not stop the next", async () => {
    // A broken file first, so no worker is kept from the tests before.
    await place("pdf", "broken.pdf");
    await until(() => p.page.workers().length === 0, "the PDF workers end", 30_000);
    const started: string[] = [];
    const onWorker = (w: { url(): string }) => {
      if (/pdf\.worker/.test(w.url())) started.push(w.url());
    };
    p.page.on("worker", onWorker);
    try {
      for (let round = 0; round < 2; round++) {
        await place("pdf", "report.pdf");
        await until(() => painted(1), `page 1 painted (round ${round + 1})`);
      }
      expect(started).toHaveLength(1);
      await place("pdf", "broken.pdf");
      await until(async () => (await hostText()).startsWith("Не удалось открыть PDF: "), "the failure");
      await place("pdf", "report.pdf");
      await until(() => painted(1), "page 1 painted after the broken file");
      expect(started).toHaveLength(2);
    } finally {
      p.page.off("worker", onWorker);
    }
  });
});

describe("the Word view", () => {
  test("shows the text without the picture or the script address; web links stay links", async () => {
    await place("docx", "report.docx");
    await until(async () => (await hostText()).includes("Quarterly report for the board."), "the text");
    const html = await host().locator(".docx-view").innerHTML();
    expect(html).not.toMatch(/<img|javascript:|style=/i);
    expect(await host().getByText("Run the macro").getAttribute("href")).toBeNull();
    expect(await host().getByText("Our site").getAttribute("href")).toBe("https://example.com/");
    // A click on a link never navigates the page.
    const before = p.page.url();
    await host().getByText("Our site").click();
    expect(p.page.url()).toBe(before);
  });

  test("an empty document and a broken one say so", async () => {
    await place("docx", "empty.docx");
    await until(async () => (await hostText()) === "В документе нет текста.", "the empty text");
    await place("docx", "report.pdf");
    await until(async () => (await hostText()).startsWith("Не удалось открыть документ: "), "the failure");
  });

  test.each([
    ['<p>Text<img src="data:image/png;base64,AAAA" alt="logo"></p>', "<p>Text</p>"],
    ['<p style="color:red" class="x">Red</p>', '<p class="x">Red</p>'],
    ["<style>p{}</style><p>a</p>", "<p>a</p>"],
    ['<iframe src="https://example.com"></iframe><object data="x"></object><embed src="x"><p>b</p>', "<p>b</p>"],
    ['<video src="a.mp4"></video><audio src="a.mp3"></audio><p>c</p>', "<p>c</p>"],
    ['<form action="https://example.com"><p>d</p></form>', "<p>d</p>"],
    ["<p>e</p><script>alert(2)</script>", "<p>e</p>"],
    ['<a href="javascript:alert(1)">f</a>', "<a>f</a>"],
    ['<a href="JaVaScRiPt:alert(1)">g</a>', "<a>g</a>"],
    ['<a href=" java&#x09;script:alert(1)">h</a>', "<a>h</a>"],
    ['<a href="vbscript:msgbox(1)">i</a>', "<a>i</a>"],
    ['<a href="data:text/html,x">j</a>', "<a>j</a>"],
    ['<a href="mailto:a@example.com">k</a><a href="#_Toc1">l</a>', '<a href="mailto:a@example.com">k</a><a href="#_Toc1">l</a>'],
  ])("sanitising %s", async (html, clean) => {
    const out = await p.page.evaluate(
      (h) => (window as unknown as { __views: { sanitizeDocumentHtml(h: string): Promise<string> } }).__views.sanitizeDocumentHtml(h),
      html,
    );
    expect(out).toBe(clean);
  });
});

describe("the spreadsheet view", () => {
  const cellTitle = (text: string) => host().locator("td", { hasText: new RegExp(`^${text}$`) }).first();

  test("a formula shows its stored value, marked, with the formula in its title; hidden sheets stay hidden", async () => {
    await place("office", "book.xlsx");
    const tabs = host().getByRole("tablist", { name: "Листы книги" });
    await until(() => tabs.isVisible(), "the sheet tabs");
    expect(await tabs.getByRole("tab").allInnerTexts()).toEqual(["Totals", "Wide"]);
    const formula = cellTitle("84");
    expect(await formula.getAttribute("data-formula")).toBe("");
    expect(await formula.getAttribute("title")).toBe("Formula (not evaluated): =B2*2\nCached result (not recalculated): 84");
    expect(await hostText()).toContain("Формулы и макросы не выполняются. Для формул показаны сохранённые значения.");
    expect(await hostText()).not.toContain("Показана часть документа");
    expect(await host().locator("thead th").allInnerTexts()).toEqual(["", "A", "B"]);
  });

  test("rows and columns page through a wide sheet, and a new sheet starts at the top left", async () => {
    await place("office", "book.xlsx");
    await until(() => host().getByRole("tab", { name: "Wide" }).isVisible(), "the sheet tabs");
    await host().getByRole("tab", { name: "Wide" }).click();
    const range = host().locator(".sheet-view__range").first();
    expect(await range.innerText()).toBe("Строки 1–100 из 250");
    expect(await host().locator("tbody tr").count()).toBe(100);
    expect(await host().locator("thead th").last().innerText()).toBe("AD");
    expect(await host().getByRole("button", { name: "Предыдущие строки" }).isDisabled()).toBe(true);
    await host().getByRole("button", { name: "Следующие строки" }).click();
    await host().getByRole("button", { name: "Следующие строки" }).click();
    expect(await range.innerText()).toBe("Строки 201–250 из 250");
    expect(await host().getByRole("button", { name: "Следующие строки" }).isDisabled()).toBe(true);
    await host().getByRole("button", { name: "Следующие столбцы" }).click();
    expect(await host().locator("thead th").allInnerTexts()).toEqual(["", "AE", "AF", "AG", "AH", "AI"]);
    expect(await host().locator("tbody tr").first().locator("td").first().innerText()).toBe("r201c31");
    await host().getByRole("tab", { name: "Totals" }).click();
    await host().getByRole("tab", { name: "Wide" }).click();
    expect(await range.innerText()).toBe("Строки 1–100 из 250");
    expect(await host().locator("tbody tr").first().locator("td").first().innerText()).toBe("r1c1");
  });

  test("a CSV file is a one-sheet workbook", async () => {
    await place("office", "table.csv");
    await until(async () => (await hostText()).includes("beta"), "the cells");
    expect(await host().locator("tbody tr").count()).toBe(3);
    expect(await host().locator(".sheet-view__range").first().innerText()).toBe("Строки 1–3 из 3");
  });

  test("statuses: a locked workbook, stored cells without the part note, a partial read with it", async () => {
    await place("office", "locked.xlsx");
    await until(async () => (await hostText()) === "Не удалось прочитать документ. Файл защищён паролем.", "the locked text");
    const stored = {
      name: "book.xlsx", format: "xlsx", status: "partial", fingerprint: null, limitations: ["cut"], metadata: {},
      blocks: [{ locator: { kind: "cell", sheet: "Лист1", cell: "B2", hidden: 0 }, text: "7", value: "7" }],
    };
    await place("office", "table.csv", { stored });
    await until(async () => (await hostText()).includes("Строки 1–2 из 2"), "the stored cells");
    expect(await hostText()).not.toContain("Показана часть документа");
    await place("office", "table.csv", { stored: { ...stored, status: "ok", blocks: [] } });
    await until(async () => (await hostText()).includes("В таблице нет видимых листов."), "no sheets");
    await place("office", "table.csv", { stored: { ...stored, status: "corrupt", limitations: ["Bad one.", "Bad two."] } });
    await until(async () => (await hostText()) === "Не удалось прочитать документ. Bad one. Bad two.", "the limitations");
  });
});

describe("in English", () => {
  // Russian text nodes and labels inside the view, outside the zones the
  // page's translator leaves alone (the document's own text).
  const russianLeft = (on: FakePage) =>
    on.page.evaluate(() => {
      const cyrillic = /[\u0400-\u04FF]/;
      const found: string[] = [];
      const root = document.getElementById("view-host")!;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (cyrillic.test(node.textContent ?? "") && !node.parentElement?.closest("[data-no-translate]")) found.push(node.textContent!);
      }
      for (const element of root.querySelectorAll("*")) {
        if (element.closest("[data-no-translate]")) continue;
        for (const name of ["title", "aria-label"]) {
          const value = element.getAttribute(name);
          if (value && cyrillic.test(value)) found.push(`${name}="${value}"`);
        }
      }
      return found;
    });

  test.each<[string, string, string]>([
    ["pdf", "report.pdf", "40 pp."],
    ["pdf", "broken.pdf", "Could not open the PDF: "],
    ["docx", "empty.docx", "The document has no text."],
    ["office", "book.xlsx", "Rows 1–3 of 3"],
    ["office", "locked.xlsx", "Could not read the document. The file is password-protected."],
  ])("the %s view on %s leaves no Russian", async (view, name, text) => {
    const en = english ?? (english = await openViews(true));
    await place(view, name, undefined, en);
    await until(async () => (await en.page.locator("#view-host").innerText()).includes(text), text, 15_000);
    let left: string[] = [];
    await until(async () => (left = await russianLeft(en)).length === 0, "English only", 15_000).catch(() => undefined);
    expect(left).toEqual([]);
  });
});

test("no page error and no policy violation", () => {
  p.assertClean();
  english?.assertClean();
});
