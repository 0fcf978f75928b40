// @vitest-environment node
// The legal object is built from what the page shows and sent only when it
// is exactly the edition this build ships, text and PDF.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { LEGAL_DOCUMENTS, legalObjectOf, matchesCurrent, type ShownDocument } from "./legal";

const web = resolve(__dirname, "../..");
const fileHash = (path: string) => createHash("sha256").update(readFileSync(resolve(web, path))).digest("hex");
const shipped = (name: "terms" | "consent"): ShownDocument => ({
  version: LEGAL_DOCUMENTS[name].version,
  text: LEGAL_DOCUMENTS[name].text,
});

describe("legal documents", () => {
  test("the build module carries the hashes of the files that ship", () => {
    const editions = JSON.parse(readFileSync(resolve(web, "legal/editions.json"), "utf8"));
    for (const name of ["terms", "consent"] as const) {
      const entry = editions[name];
      expect(LEGAL_DOCUMENTS[name]).toMatchObject({
        version: entry.version,
        text: readFileSync(resolve(web, "legal", entry.text), "utf8"),
        textHash: fileHash(`legal/${entry.text}`),
        pdfHash: fileHash(`public/legal/${entry.pdf}`),
        pdfPath: `./legal/${entry.pdf}`,
      });
      expect(readFileSync(resolve(web, "public/legal", entry.pdf)).subarray(0, 5).toString()).toBe("%PDF-");
    }
  });

  test("the shown editions give the object of the current documents", async () => {
    const legal = await legalObjectOf({ terms: shipped("terms"), consent: shipped("consent") }, true);
    expect(legal).toEqual({
      terms_accepted: true,
      terms_version: LEGAL_DOCUMENTS.terms.version,
      terms_hash: LEGAL_DOCUMENTS.terms.textHash,
      terms_pdf_hash: LEGAL_DOCUMENTS.terms.pdfHash,
      profile_consent: true,
      consent_version: LEGAL_DOCUMENTS.consent.version,
      consent_hash: LEGAL_DOCUMENTS.consent.textHash,
      consent_pdf_hash: LEGAL_DOCUMENTS.consent.pdfHash,
    });
    expect(matchesCurrent(legal)).toBe(true);
  });

  const changed: [string, "terms" | "consent", (d: ShownDocument) => ShownDocument][] = [
    ["one letter of the terms", "terms", (d) => ({ ...d, text: d.text.replace("Zendrik", "Zendrlk") })],
    ["a trailing blank on the consent", "consent", (d) => ({ ...d, text: d.text + " " })],
    ["another edition label of the terms", "terms", (d) => ({ ...d, version: d.version + ".1" })],
    ["an empty consent", "consent", (d) => ({ ...d, text: "" })],
  ];
  test.each(changed)("%s does not match the current documents", async (_what, name, change) => {
    const shown = { terms: shipped("terms"), consent: shipped("consent") };
    shown[name] = change(shown[name]);
    expect(matchesCurrent(await legalObjectOf(shown, false))).toBe(false);
  });
});
