// @vitest-environment node
import { describe, expect, test } from "vitest";
import { commentAttachment, sizeLabelOf } from "./comment";
import { parseDiff } from "./diff-model";

const DIFF = [
  "--- a/src/app.ts",
  "+++ b/src/app.ts",
  "@@ -10,8 +10,8 @@ class App",
  " a",
  " b",
  " c",
  " d",
  "-old",
  "+new",
  " e",
  " f",
  " g",
  " h",
].join("\n");

const model = parseDiff(DIFF);
const at = (text: string) => model.lines.findIndex((l) => l.text === text);
const make = (from: string, to: string, comment: string) =>
  commentAttachment({ path: "src/app.ts", model, from: at(from), to: at(to), comment, now: 1700000000000, random: () => 0.5 });

describe("diff comment attachment", () => {
  test("one new line: label, three lines around it inside the hunk, aligned numbers", () => {
    const a = make("+new", "+new", "  Почему так?  ");
    expect(a.content).toBe(
      [
        "Комментарий к незафиксированным изменениям в файле src/app.ts, строка 14.",
        "Комментарий пользователя: Почему так?",
        "",
        "Фрагмент диффа (номера строк: старая версия, новая; ▶ — строки, к которым комментарий; + добавлено, - удалено):",
        "@@ -10,8 +10,8 @@ class App",
        "  12   12    c",
        "  13   13    d",
        "  14        -old",
        "       14 ▶ +new",
        "  15   15    e",
        "  16   16    f",
        "  17   17    g",
      ].join("\n"),
    );
    expect(a).toMatchObject({ id: "diff-comment-1700000000000-iiiiii", name: "app.ts:14 — Почему так?", kind: "annotation", mimeType: "text/plain" });
    expect(a.size).toBe(a.content!.length);
  });

  test("a range uses the new numbers joined by an en dash; context stops at the hunk start", () => {
    const a = make(" a", "+new", "x");
    expect(a.content!.split("\n")[0]).toBe("Комментарий к незафиксированным изменениям в файле src/app.ts, строки 10–14.");
    expect(a.content!.split("\n").slice(4, 6)).toEqual(["@@ -10,8 +10,8 @@ class App", "  10   10 ▶  a"]);
    expect(a.name).toBe("app.ts:10–14 — x");
  });

  test("only removed lines use the old numbers and say so", () => {
    const a = make("-old", "-old", "x");
    expect(a.content!.split("\n")[0]).toBe("Комментарий к незафиксированным изменениям в файле src/app.ts, строка 14 (удалённые, по старой версии).");
  });

  test("a synthetic hunk has no header line in the fragment", () => {
    const synthetic = parseDiff("@@ новый файл @@\n+x\n+y\n");
    const a = commentAttachment({ path: "n.txt", model: synthetic, from: 1, to: 2, comment: "c", now: 1, random: () => 0 });
    expect(a.content!.split("\n").slice(3)).toEqual([
      "Фрагмент диффа (номера строк: старая версия, новая; ▶ — строки, к которым комментарий; + добавлено, - удалено):",
      "        1 ▶ +x",
      "        2 ▶ +y",
    ]);
  });

  test.each([
    ["a".repeat(48), "a".repeat(48)],
    ["a".repeat(49), `${"a".repeat(47)}…`],
  ])("a long comment is cut in the name", (comment, shown) => {
    expect(make("+new", "+new", comment).name).toBe(`app.ts:14 — ${shown}`);
  });

  test.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [2560, "2.5 KB"],
  ])("size %i reads %s", (n, label) => {
    expect(sizeLabelOf(n)).toBe(label);
  });
});
