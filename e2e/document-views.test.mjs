// The PDF, Word and spreadsheet views in the real window, placed from the
// product's own chunk: pdf.js draws a 500-page PDF in WebKit (its worker the
// app's own script, under the page's policy) with only the first pages
// painted, a Word document shows its text, and a CSV its grid; no policy
// violation on the way.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { readFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { writeDocx } from "./support/docx.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { standIn, testFolder, useProgram } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const modulePath = "/" + builtModulePath("src/workbench/viewers/document-views.ts");

// A PDF of `count` Letter pages, each with one line of Helvetica.
function textPdf(count) {
  const objects = [];
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const kids = [];
  for (let n = 1, id = 4; n <= count; n++, id += 2) {
    const ops = `BT /F1 24 Tf 72 700 Td (Page ${n} of ${count}) Tj ET`;
    objects[id + 1] = `<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`;
    objects[id] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${id + 1} 0 R >>`;
    kids.push(`${id} 0 R`);
  }
  objects[2] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${count} >>`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  for (let i = 1; i < objects.length; i++) {
    offsets[i] = out.length;
    out += `${i} 0 obj\n${objects[i]}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let i = 1; i < objects.length; i++) out += `${String(offsets[i]).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

test("the document views draw a 500-page PDF, a Word document and a CSV in WebKit", async () => {
  const docxPath = path.join(testFolder("document-views"), "doc", "report.docx");
  mkdirSync(path.dirname(docxPath), { recursive: true });
  writeDocx(docxPath, ["Quarterly report", "The budget grew by a tenth."]);
  const files = {
    pdf: ["report.pdf", textPdf(500).toString("base64")],
    docx: ["report.docx", readFileSync(docxPath).toString("base64")],
    office: ["table.csv", Buffer.from("name,count\nalpha,1\nbeta,2\n").toString("base64")],
  };
  await standIn("window-manager");
  const { session } = await useProgram();
  await waitFor(() => session.execute("return document.readyState === 'complete'"), { what: "the page", timeoutMs: 60000 });
  const placed = await session.execute(
    `const [modulePath, files] = arguments;
     window.__policy = [];
     document.addEventListener("securitypolicyviolation", (e) => window.__policy.push(e.violatedDirective + " " + e.blockedURI));
     const decode = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
     return import(modulePath).then(async (m) => {
       for (const [view, [name, b64]] of Object.entries(files)) {
         const host = document.createElement("div");
         host.id = "view-" + view;
         host.style.cssText = "position:fixed;left:0;top:0;width:800px;height:600px;z-index:99999;background:#fff;display:flex;flex-direction:column";
         document.body.appendChild(host);
         const bytes = decode(b64);
         await m.mountDocumentView(host, view, { name, bytes, size: bytes.length, truncated: false, binary: false });
       }
       return "placed";
     }, (e) => String((e && e.stack) || e));`,
    [modulePath, files],
  );
  assert.equal(placed, "placed");
  const state = () =>
    session.execute(`
      const pdf = document.getElementById("view-pdf");
      const dark = (n) => {
        const c = pdf.querySelector('[data-page="' + n + '"] canvas');
        if (!c || c.width === 0) return false;
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] < 128) return true;
        return false;
      };
      return {
        pdf: pdf.innerText,
        painted: dark(1),
        rendered: [...pdf.querySelectorAll("[data-rendered]")].map((e) => Number(e.dataset.page)),
        docx: document.getElementById("view-docx").innerText,
        sheet: document.getElementById("view-office").innerText,
        policy: window.__policy,
      };`);
  const seen = await waitFor(
    async () => {
      const st = await state();
      return st.painted && st.rendered.includes(1) && st.docx.includes("budget") && st.sheet.includes("beta") ? st : null;
    },
    { what: "the three views drawn", timeoutMs: 60000 },
  );
  assert.match(seen.pdf, /500 стр\./);
  assert.ok(seen.rendered.includes(1), JSON.stringify(seen.rendered));
  assert.ok(seen.rendered.every((n) => n <= 3), JSON.stringify(seen.rendered));
  assert.match(seen.docx, /Quarterly report\s+The budget grew by a tenth\./);
  assert.match(seen.sheet, /Строки 1–3 из 3/);
  assert.deepEqual(seen.policy, []);
});
