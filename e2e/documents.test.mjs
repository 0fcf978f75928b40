// The document tools in the real window, loaded from the product's own
// chunk: document_create writes a PDF into a temporary project through the
// real native commands under a free name (the plain name and "-2" are
// taken, so "-3") and poppler opens it; a project document is read and
// searched through the real native read and the reader's worker in WebKit,
// and so are a DOCX written by Python's zipfile (an independent ZIP writer
// for the Office package check) and the PDF just created (pdf.js in
// WebKit's worker); no policy violation on the way. The reader's worker
// scripts arrive with the main page's policy (a dedicated worker runs under
// its own script's policy), so eval and WebAssembly stay blocked there too.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { writeDocx } from "./support/docx.mjs";
import { builtModulePath, distDir } from "./support/page-module.mjs";
import { standIn, testFolder, useProgram } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const modulePath = "/" + builtModulePath("src/chat/tools/documents/index.ts");

// The built scripts of the reader's worker and of pdf.js's nested worker.
const workerScripts = readdirSync(path.join(distDir, "assets"))
  .filter((name) => /^(worker|pdf\.worker\.min)-[\w-]+\.m?js$/.test(name))
  .map((name) => `/assets/${name}`);

const MARKDOWN = "# Minutes\n\nThe budget was approved.\n\n| Item | Owner |\n|---|---|\n| report | Ann |";

test("a PDF created in the project opens in poppler; a project document reads and searches through the reader", async () => {
  const project = path.join(testFolder("documents"), "project");
  mkdirSync(path.join(project, "notes"), { recursive: true });
  writeFileSync(path.join(project, "notes", "minutes.pdf"), "an older file\n");
  writeFileSync(path.join(project, "notes", "minutes-2.pdf"), "another older file\n");
  writeDocx(path.join(project, "notes", "report.docx"), ["Quarterly report", "The budget grew by a tenth."]);
  writeFileSync(path.join(project, "notes", "agenda.md"), "# Agenda\n\nBudget review\nHiring plan\n");
  await standIn("window-manager");
  const { session } = await useProgram();
  await waitFor(() => session.execute("return document.readyState === 'complete'"), { what: "the page", timeoutMs: 60000 });
  const answers = await session.execute(
    `const [modulePath, folder, markdown, workerScripts] = arguments;
     window.__policy = [];
     document.addEventListener("securitypolicyviolation", (e) => window.__policy.push(e.violatedDirective + " " + e.blockedURI));
     return import(modulePath).then(async (m) => {
       const tools = m.documentHandlers({ folderOf: () => folder });
       const context = (name) => ({
         signal: new AbortController().signal, runId: "run-e2e", operationId: "op-e2e", chatId: "chat-e2e",
         scope: { accountId: "a", workspaceId: "w" }, bridges: { ReadFile: () => null },
         route: { id: name, serverId: "zendrik-documents", name },
       });
       const created = await tools.document_create({ path: "notes/minutes", markdown }, context("document_create"));
       const read = await tools.document_read({ path: "notes/agenda.md", limit: 2 }, context("document_read"));
       const found = await tools.document_search({ path: "notes/agenda.md", query: "budget" }, context("document_search"));
       const docxRead = await tools.document_read({ path: "notes/report.docx" }, context("document_read"));
       const pdfRead = await tools.document_read({ path: "notes/minutes-3.pdf" }, context("document_read"));
       const pdfFound = await tools.document_search({ path: "notes/minutes-3.pdf", query: "budget" }, context("document_search"));
       const policyOf = (url) => fetch(url).then((r) => r.headers.get("content-security-policy"));
       const pagePolicy = await policyOf("/");
       const workerPolicies = await Promise.all(workerScripts.map(policyOf));
       return { created, read, found, docxRead, pdfRead, pdfFound, pagePolicy, workerPolicies, policy: window.__policy };
     }, (e) => ({ failed: String((e && e.stack) || e) }));`,
    [modulePath, project, MARKDOWN, workerScripts],
  );
  assert.equal(answers.failed, undefined, answers.failed);
  const written = path.join(project, "notes", "minutes-3.pdf");
  assert.equal(answers.created.data, `Создан PDF: ${written} (1 стр.). Он открыт у пользователя в боковой панели.`);
  const info = execFileSync("pdfinfo", [written], { encoding: "utf8" });
  assert.match(info, /Pages:\s+1\n/);
  assert.match(info, /Page size:.*\(A4\)/);
  assert.equal(answers.read.error, undefined, JSON.stringify(answers.read.error));
  assert.match(answers.read.data, /^agenda\.md: ok\. /);
  assert.match(answers.read.data, /\{"kind":"line","line":1\}\n# Agenda\n\n\{"kind":"line","line":3\}\nBudget review/);
  assert.match(answers.read.data, /Продолжение: offset=\d+; fingerprint=[0-9a-f]{64}\.$/);
  assert.equal(answers.found.error, undefined, JSON.stringify(answers.found.error));
  assert.match(answers.found.data, /\{"kind":"line","line":3\}\nBudget review/);
  assert.equal(answers.docxRead.error, undefined, JSON.stringify(answers.docxRead.error));
  assert.match(answers.docxRead.data, /^report\.docx: ok\. /);
  assert.match(answers.docxRead.data, /\{"kind":"paragraph","paragraph":1\}\nQuarterly report\n\n\{"kind":"paragraph","paragraph":2\}\nThe budget grew by a tenth\./);
  // The created PDF goes through pdf.js in the reader's worker.
  assert.equal(answers.pdfRead.error, undefined, JSON.stringify(answers.pdfRead.error));
  assert.match(answers.pdfRead.data, /^minutes-3\.pdf: ok\. /);
  assert.match(answers.pdfRead.data, /\{"kind":"page","page":1\}\nMinutes\s+The budget was approved\./);
  assert.match(answers.pdfRead.data, /report\s+Ann/);
  assert.equal(answers.pdfFound.error, undefined, JSON.stringify(answers.pdfFound.error));
  assert.match(answers.pdfFound.data, /\{"kind":"page","page":1\}\nMinutes\s+The budget was approved\./);
  assert.deepEqual(answers.policy, []);
  // Both workers ran the reads above under the page's policy: no eval, no WebAssembly.
  assert.equal(workerScripts.length, 2, workerScripts.join(", "));
  assert.match(answers.pagePolicy, /script-src 'self';/);
  assert.doesNotMatch(answers.pagePolicy, /unsafe-eval/);
  assert.deepEqual(answers.workerPolicies, [answers.pagePolicy, answers.pagePolicy]);
});
