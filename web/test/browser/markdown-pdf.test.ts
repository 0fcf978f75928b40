// Markdown to PDF in the built page under the app's content-security
// policy (no eval, no WebAssembly): the produced bytes open in poppler.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, distDir } from "./harness";

const harness = new BrowserHarness();
const dir = mkdtempSync(path.join(tmpdir(), "page-pdf-"));
beforeAll(() => harness.start());
afterAll(async () => {
  await harness.stop();
  rmSync(dir, { recursive: true, force: true });
});

const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
const pdfModule = () => `${harness.origin}/${manifest()["src/workbench/reader/pdf-out/index.ts"].file}`;

test("the page renders a PDF with embedded Roboto and no policy violation", async () => {
  const fake = await harness.open();
  const markdown = "# Отчёт\n\n- [x] готово\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n" +
    Array.from({ length: 40 }, (_, i) => `Абзац ${i + 1}.`).join("\n\n");
  // A string, so the test runner leaves the page's own import() alone.
  const result = (await fake.page.evaluate(
    `import(${JSON.stringify(pdfModule())}).then(async (m) => {
       const pdf = await m.markdownToPdf(${JSON.stringify(markdown)}, { author: "Tester" });
       let binary = "";
       for (const b of pdf.bytes) binary += String.fromCharCode(b);
       return { base64: btoa(binary), pages: pdf.pages };
     })`,
  )) as { base64: string; pages: number };
  const file = path.join(dir, "page.pdf");
  writeFileSync(file, Buffer.from(result.base64, "base64"));

  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  expect(info).toMatch(/Pages:\s+2\n/);
  expect(result.pages).toBe(2);
  expect(info).toMatch(/Page size:.*\(A4\)/);
  expect(info).toMatch(/Title:\s+Отчёт\n/);
  const fonts = execFileSync("pdffonts", [file], { encoding: "utf8" });
  expect(fonts).toMatch(/Roboto.*\byes\b/);
  const text = execFileSync("pdftotext", ["-f", "1", "-l", "1", file, "-"], { encoding: "utf8" });
  expect(text).toContain("Абзац 1.");
  fake.assertClean();
});
