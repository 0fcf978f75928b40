// Prints the PDF form of each legal document from its text (web/legal/) into
// web/public/legal/, with Debian's chromium. Run after editing a text and
// raising its edition in editions.json; the PDFs are kept in the repository
// so that the build hashes the very files it ships.
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const editions = JSON.parse(readFileSync(path.join(web, "legal/editions.json"), "utf8"));

const escape = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox"] });
try {
  const page = await browser.newPage();
  for (const edition of Object.values(editions)) {
    const text = readFileSync(path.join(web, "legal", edition.text), "utf8");
    await page.setContent(
      `<!doctype html><meta charset="utf-8"><title>${escape(edition.title)}</title>` +
        `<pre style="white-space:pre-wrap;font:12pt/1.45 'DejaVu Sans',sans-serif">${escape(text)}</pre>`,
    );
    const pdf = await page.pdf({ format: "A4", margin: { top: "20mm", bottom: "20mm", left: "20mm", right: "20mm" } });
    writeFileSync(path.join(web, "public/legal", edition.pdf), pdf);
    console.log(`${edition.pdf}: ${pdf.length} bytes`);
  }
} finally {
  await browser.close();
}
