import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { expect, test } from "vitest";
import { hasCyrillic, textFor } from "../../frame/i18n/translate";
import "./texts";

// The library builds its texts in code, so the page translator never sees
// them whole: each Russian text of its sources needs its own English pair.
test("every Russian text of the library has an English pair without Cyrillic", () => {
  const missing: string[] = [];
  const files = readdirSync(__dirname).filter((f) => /\.ts$/.test(f) && !/\.test\.ts$/.test(f) && f !== "texts.ts");
  for (const name of files) {
    const source = ts.createSourceFile(name, readFileSync(join(__dirname, name), "utf8"), ts.ScriptTarget.Latest, true);
    const visit = (node: ts.Node): void => {
      if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && hasCyrillic(node.text)) {
        const english = textFor("en", node.text);
        if (english === node.text || hasCyrillic(english)) missing.push(`${name}: ${node.text}`);
      }
      node.forEachChild(visit);
    };
    visit(source);
  }
  expect(missing).toEqual([]);
});
