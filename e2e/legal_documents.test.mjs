// The legal documents' PDF forms in the real window: the shell serves them
// as PDFs, and a document opens in the app's own PDF view (pdf.js in
// WebKit, under the page's policy), placed from the product's own chunk,
// not in a second window the shell would refuse.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { builtModulePath } from "./support/page-module.mjs";
import { useProgram } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../web");
const editions = JSON.parse(readFileSync(path.join(web, "legal/editions.json"), "utf8"));
const modulePath = "/" + builtModulePath("src/signin/legal-viewer.tsx");

test("a legal document's PDF is served as a PDF and opens in the app's PDF view", async () => {
  const { session } = await useProgram();
  await waitFor(() => session.execute("return document.readyState === 'complete'"), { what: "the page", timeoutMs: 60000 });

  const served = await session.execute(
    "return fetch(arguments[0]).then(async (r) => [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength]);",
    [`./legal/${editions.terms.pdf}`],
  );
  assert.deepEqual(served, [200, "application/pdf", readFileSync(path.join(web, "public/legal", editions.terms.pdf)).length]);

  const placed = await session.execute(
    `window.__policy = [];
     document.addEventListener("securitypolicyviolation", (e) => window.__policy.push(e.violatedDirective + " " + e.blockedURI));
     return import(arguments[0]).then((m) => {
       const host = document.createElement("div");
       document.body.appendChild(host);
       m.mountLegalDocument(host, "terms");
       return "placed";
     }, (e) => String((e && e.stack) || e));`,
    [modulePath],
  );
  assert.equal(placed, "placed");
  const state = () =>
    session.execute(`
      const dialog = document.querySelector("dialog.legal-viewer[open]");
      const canvas = dialog?.querySelector(".pdf-view canvas");
      return {
        open: !!dialog,
        pages: dialog?.querySelector(".pdf-view__pages")?.textContent ?? "",
        drawn: !!canvas && canvas.width > 0,
        failed: dialog?.querySelector("[role=alert]")?.textContent ?? "",
      };`);
  let shown = null;
  await waitFor(async () => {
    shown = await state();
    return shown.failed !== "" || shown.drawn;
  }, { what: "the first page drawn", timeoutMs: 60000 }).catch((e) => {
    throw new Error(`${e.message}; shown: ${JSON.stringify(shown)}`);
  });
  assert.equal(shown.failed, "");
  assert.match(shown.pages, /^\d+ стр\.$/);
  assert.deepEqual(await session.execute("return window.__policy;"), []);

  // Escape closes it.
  await session.key("Escape");
  await waitFor(async () => !(await state()).open, { what: "the dialog closed" });
});
