// @vitest-environment node
// Rules over the interface's own sources: storage keys are named only in
// the key list, and every Russian text of the interface's markup has an English
// pair.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, test } from "vitest";
import { TRANSLATED_ATTRIBUTES } from "./i18n/page-translator";
import { hasCyrillic, translateText } from "./i18n/translate";
import { STORAGE_KEYS } from "./storage/keys";
// Screens loaded on demand bring their own tables; they count here too.
import "../account/texts";
import "../chat/sessions/texts";
import "../chat/view/texts";
import "../setup/texts";
import "../settings/view/texts";
import "../settings/view/About";
import "../settings/view/Code";
import "../settings/view/Personal";
import "../settings/view/Capabilities";
import "../settings/view/integrations-texts";
import "../workbench/changes/pulls/texts";
import "../settings/view/account/texts";
import "../signin/texts";
import "../models/view/texts";
import "../models/vision/texts";
import "../models/view/widget-texts";
import "../models/runtime/view/texts";
import "../models/library/view/texts";
import "../chat/composer/texts";
import "../workbench/viewers/texts";
import "../workbench/viewers/document-texts";
import "../workbench/viewers/presentation/texts";
import "../chat/mcp/menu-texts";

const srcRoot = resolve(__dirname, "..");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// Several rules walk the same files: each is parsed once.
const parsed = new Map<string, ts.SourceFile>();

function parse(path: string): ts.SourceFile {
  let file = parsed.get(path);
  if (!file) {
    file = ts.createSourceFile(path, readFileSync(path, "utf8"), ts.ScriptTarget.Latest, true);
    parsed.set(path, file);
  }
  return file;
}

function walk(node: ts.Node, visit: (node: ts.Node) => void): void {
  visit(node);
  node.forEachChild((child) => walk(child, visit));
}

const KEY_SHAPE = /^(zendrik(-desktop|-kavorent)?[._][\w.:-]*|zendrik_[\w]+|zk-[\w-]+|zendrikDraw\w+|userTheme)$/;

// Names a model or the activity view sees share the storage keys' shape;
// they are tool and command names, not keys.
const TOOL_NAMES = new Set([
  "zendrik_read_result",
  "zendrik_read_history",
  "zendrik_search_history",
  "zendrik_wait",
  "zendrik_question",
  "zendrik_update_plan",
  "zendrik_phase",
]);

describe("storage keys", () => {
  test("no key literal outside the key list", () => {
    const keyList = resolve(__dirname, "storage/keys.ts");
    const listed = new Set<string>(Object.values(STORAGE_KEYS));
    const prefixes = [...listed].map((key) => key + ":");
    const found: string[] = [];
    for (const file of sourceFiles(srcRoot)) {
      if (file === keyList) continue;
      walk(parse(file), (node) => {
        if (!ts.isStringLiteral(node) && !ts.isNoSubstitutionTemplateLiteral(node)) return;
        const text = node.text;
        if (TOOL_NAMES.has(text)) return;
        if (listed.has(text) || KEY_SHAPE.test(text) || prefixes.some((prefix) => text.startsWith(prefix))) {
          found.push(`${relative(srcRoot, file)}: ${JSON.stringify(text)}`);
        }
      });
    }
    expect(found).toEqual([]);
  });
});

function jsxText(node: ts.JsxText): string {
  // JSX drops line breaks with their indentation and keeps inner blanks.
  return node.text
    .split("\n")
    .map((line, i, all) => (i === 0 ? line.trimEnd() : i === all.length - 1 ? line.trimStart() : line.trim()))
    .filter((line) => line !== "")
    .join(" ");
}

describe("translation pairs", () => {
  test("every Russian text and attribute of the markup translates", () => {
    const missing: string[] = [];
    for (const file of sourceFiles(srcRoot).filter((f) => f.endsWith(".tsx"))) {
      walk(parse(file), (node) => {
        let text: string | null = null;
        if (ts.isJsxText(node)) text = jsxText(node);
        else if (
          ts.isJsxAttribute(node) &&
          (TRANSLATED_ATTRIBUTES as readonly string[]).includes(node.name.getText()) &&
          node.initializer &&
          ts.isStringLiteral(node.initializer)
        ) {
          text = node.initializer.text;
        }
        if (text && hasCyrillic(text) && translateText(text) === text) {
          missing.push(`${relative(srcRoot, file)}: ${JSON.stringify(text)}`);
        }
      });
    }
    expect(missing).toEqual([]);
  });
});
