// The presentation viewer in the real window, loaded from the product's own
// chunk: a 3-slide PPTX made by pptxgenjs is drawn inside the sandboxed
// frame page, whose own policy (served by the shell from
// app-config/csp.json) lets exactly its one inline script run; inside the
// frame nothing can be fetched and neither the app page nor the shell can
// be reached; a first-slide thumbnail comes back as a 640 × 360 PNG.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { builtModulePath } from "./support/page-module.mjs";
import { useProgram } from "./support/suite.mjs";
import { request, waitFor } from "./webdriver.mjs";

const modulePath = "/" + builtModulePath("src/workbench/viewers/presentation/index.tsx");
const webPackage = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../web/package.json");
const PptxGenJS = createRequire(webPackage)("pptxgenjs");

async function makeDeck() {
  const pptx = new PptxGenJS();
  for (const title of ["Первый слайд", "Второй слайд", "Третий слайд"]) {
    pptx.addSlide().addText(title, { x: 1, y: 1, w: 8, h: 1, fontSize: 32 });
  }
  return (await pptx.write({ outputType: "nodebuffer" })).toString("base64");
}

test("a PPTX is drawn in the sandboxed frame page under its own policy, and the frame reaches nothing", async () => {
  const deck = await makeDeck();
  const { session } = await useProgram();
  await waitFor(() => session.execute("return document.readyState === 'complete'"), { what: "the page", timeoutMs: 60000 });
  await session.execute(
    `const [modulePath, deck] = arguments;
     window.__policy = [];
     document.addEventListener("securitypolicyviolation", (e) => window.__policy.push(e.violatedDirective + " " + e.blockedURI));
     return import(modulePath).then((m) => {
       window.__mod = m;
       const host = document.createElement("div");
       host.id = "viewer-host";
       host.style.cssText = "position:fixed;inset:0;z-index:99999;background:#fff;display:flex;flex-direction:column";
       document.body.append(host);
       const bytes = Uint8Array.from(atob(deck), (c) => c.charCodeAt(0));
       m.mountPresentation(host, {
         file: { name: "deck.pptx", bytes, size: bytes.byteLength, truncated: false, binary: true },
         account: "u-e2e", mode: "preview", editable: false,
       });
       return true;
     });`,
    [modulePath, deck],
  );
  const selected = () =>
    session.execute(`const s = document.querySelector('select[aria-label="Номер слайда"]'); return s ? s.selectedOptions[0].textContent : "";`);
  await waitFor(async () => (await selected()) === "Слайд 1 из 3", { what: "slide 1 of 3", timeoutMs: 60000 });
  const frameAttrs = await session.execute(`const f = document.querySelector("iframe"); return [f.getAttribute("sandbox"), f.title];`);
  assert.deepEqual(frameAttrs, ["allow-scripts", "Презентация: deck.pptx"]);

  // Inside the frame.
  const frame = await session.find("iframe");
  await request(session.base, "POST", session.route("/frame"), { id: { "element-6066-11e4-a52e-4f735466cecf": frame } });
  const inside = await session.execute(
    `const attempt = async (f) => { try { await f(); return "reached"; } catch { return "blocked"; } };
     return (async () => ({
       text: document.body.innerText.includes("Первый слайд"),
       fetch: await attempt(() => fetch("app://localhost/index.html")),
       shellHere: typeof window.__zendrikShell,
       parentShell: await attempt(() => window.parent.__zendrikShell.invoke("plugin:app|version", {})),
       parentDocument: await attempt(() => window.parent.document.title),
       origin: window.origin,
     }))();`,
  );
  await request(session.base, "POST", session.route("/frame/parent"), {});
  assert.deepEqual(inside, { text: true, fetch: "blocked", shellHere: "undefined", parentShell: "blocked", parentDocument: "blocked", origin: "null" });

  const thumbnail = await session.execute(
    `const [deck] = arguments;
     const bytes = Uint8Array.from(atob(deck), (c) => c.charCodeAt(0));
     return window.__mod.presentationThumbnail("u-e2e", bytes).then((image) => new Promise((resolve) => {
       const img = new Image();
       img.onload = () => resolve([image.slice(0, 22), img.naturalWidth, img.naturalHeight]);
       img.src = image;
     }), (error) => ["failed: " + error.message]);`,
    [deck],
  );
  assert.deepEqual(thumbnail, ["data:image/png;base64,", 640, 360]);
  assert.deepEqual(await session.execute("return window.__policy"), []);
});
